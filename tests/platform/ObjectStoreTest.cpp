// The object store: ordered relations and their inverses across a reopen, one transaction per
// save, a save that fails and a later one that succeeds, values that look like SQL, and a file
// of an older model opened by a newer one.
#include "platform/store/ObjectStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using platform::store::Model;
using platform::store::Object;
using platform::store::Store;
using platform::store::Type;

// Changes objects through a Store on an SQLite file, saves them, and opens the file again to see
// what was kept. The model here is the shared schema: lists hold items in order, and each item can
// name its list through the inverse relation. A test passes another version to act as a newer
// program on the same file. Where a test reopens the file, save has to come first, since the new
// store knows only what was written.
Model listModel(int version = 1)
{
    Model model;
    model.version = version;
    model.entities = {{"List", {{"title", Type::Text}, {"rank", Type::Integer}}, {}},
                      {"Item", {{"x", Type::Real}, {"done", Type::Boolean}}, {}}};
    model.relations = {{"List", "items", "Item", "list", true}};
    return model;
}

// Values come in the order of the relation, so one comparison checks both which items a list holds
// and their order.
std::vector<double> xs(const Object& list)
{
    std::vector<double> values;
    for (const auto& item : list.toMany("items"))
        values.push_back(item->value("x").toDouble());
    return values;
}

// GoogleTest makes a new fixture for each test, so each has its own directory and starts without a
// file.
class ObjectStoreTest : public ::testing::Test {
protected:
    // For opens that must succeed: a failure is recorded with its error text and the result is
    // null. Tests that expect a refusal call Store::open themselves.
    std::unique_ptr<Store> open(const Model& model = listModel())
    {
        QString error;
        auto store = Store::open(path(), model, &error);
        EXPECT_TRUE(store) << error.toStdString();
        return store;
    }
    QString path() const { return dir.filePath("test.sqlite"); }

    QTemporaryDir dir;
};

TEST_F(ObjectStoreTest, OrderedInsertsRemovalsAndMovesSurviveAReopen)
{
    {
        // The enclosing block ends this store before the file is opened again, so the later checks
        // rest on what was saved.
        auto store = open();
        auto a = store->insert("List");
        auto b = store->insert("List");
        std::vector<std::shared_ptr<Object>> items;
        for (double x : {1.0, 2.0, 3.0, 4.0}) {
            items.push_back(store->insert("Item"));
            items.back()->setValue("x", x);
            a->insertChild("items", items.back());
        }
        // By x, list a goes from 1 2 3 4 to 0.5 1 2 3 4. Inserting items[1] again moves it instead
        // of doubling it, giving 0.5 1 3 4 2; removing items[2] leaves 0.5 1 4 2, and the move to
        // b leaves 0.5 1 2.
        auto front = store->insert("Item");
        front->setValue("x", 0.5);
        ASSERT_TRUE(a->insertChild("items", front, 0));
        ASSERT_TRUE(a->insertChild("items", items[1], 99)); // past the end: appended
        ASSERT_TRUE(a->removeChild("items", items[2]));
        EXPECT_FALSE(a->removeChild("items", items[2])); // not there any more
        ASSERT_TRUE(b->insertChild("items", items[3]));  // moves from a to b
        // Inserting into b is enough to turn the inverse; nothing sets it by hand.
        EXPECT_EQ(items[3]->toOne("list"), b);
        EXPECT_EQ(xs(*a), (std::vector<double>{0.5, 1, 2}));
        ASSERT_TRUE(store->save());
        EXPECT_FALSE(store->hasChanges());
    }
    auto store = open();
    const auto lists = *store->fetchAll("List");
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(xs(*lists[0]), (std::vector<double>{0.5, 1, 2}));
    EXPECT_EQ(xs(*lists[1]), (std::vector<double>{4}));
    EXPECT_EQ(lists[0]->toMany("items")[0]->toOne("list"), lists[0]);
    // The removed item is let go, not lost.
    EXPECT_EQ(store->fetchAll("Item")->size(), 5u);

    // Deleting a list deletes its items (cascade); the other list keeps its own.
    store->remove(lists[0]);
    ASSERT_TRUE(store->save());
    // A second store on the same file reads the saved rows, not the objects the first still holds.
    auto reopened = open();
    EXPECT_EQ(reopened->fetchAll("List")->size(), 1u);
    // Of five items, three went with the deleted list. The one in the other list and the one in no
    // list remain.
    EXPECT_EQ(reopened->fetchAll("Item")->size(), 2u);
}

TEST_F(ObjectStoreTest, ValuesAreTypedAndOptional)
{
    auto store = open();
    auto list = store->insert("List");
    auto item = store->insert("Item");
    // The cases run in order on the same two objects, so an accepted value stays for the next
    // case. A number is taken where it fits the type exactly: 2.0 is an integer and 1 a real, but
    // 2.5 is no integer and 2 no boolean. Text is not converted to a number, nor a number to text,
    // and NaN is refused.
    const struct {
        std::shared_ptr<Object> object;
        const char* attribute;
        QVariant value;
        bool accepted;
    } cases[] = {
        {list, "rank", 3, true},         {list, "rank", 2.0, true},  {list, "rank", 2.5, false},
        {list, "rank", "3", false},      {list, "title", 5, false},  {list, "nothing", 1, false},
        {item, "done", true, true},      {item, "done", 2, false},   {item, "x", 1, true},
        {item, "x", std::nan(""), false}, {list, "title", QVariant(), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.object->setValue(c.attribute, c.value), c.accepted) << c.attribute << " " << c.value.toString().toStdString();
    // An invalid QVariant is accepted and means no value.
    EXPECT_FALSE(list->value("title").isValid());
    // The refused 2.5 and "3" left the 2 in place.
    EXPECT_EQ(list->value("rank").toLongLong(), 2);
    EXPECT_FALSE(store->insert("Nothing"));
    // An unknown entity gives no result at all, unlike a known one without rows, which gives an
    // empty list.
    EXPECT_FALSE(store->fetchAll("Nothing"));
    EXPECT_FALSE(list->insertChild("items", list)); // a list is not an item
}

TEST_F(ObjectStoreTest, TextThatLooksLikeSqlIsStoredAsGiven)
{
    const QString names[] = {"Bob's \"route\"", "x'; DROP TABLE List; --", "🚤 \\ % _"};
    {
        auto store = open();
        for (const QString& name : names)
            store->insert("List")->setValue("title", name);
        ASSERT_TRUE(store->save());
    }
    auto store = open();
    const auto lists = *store->fetchAll("List");
    ASSERT_EQ(lists.size(), 3u);
    // Rows have to come back in the order of insertion for the indexes to match.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lists[i]->value("title").toString(), names[i]);
}

TEST_F(ObjectStoreTest, AFailedSaveWritesNothingAndTheNextSaveWritesEverything)
{
    auto store = open();
    // With no waiting time the save fails at once on the lock held below.
    store->setBusyTimeout(0);
    auto list = store->insert("List");
    list->setValue("title", "kept");
    list->insertChild("items", store->insert("Item"));

    // Another connection holds the file's write lock.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path().toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    QString error;
    EXPECT_FALSE(store->save(&error));
    EXPECT_FALSE(error.isEmpty());
    // The changes stay pending after the failure, so the next save can write them without the test
    // setting them again.
    EXPECT_TRUE(store->hasChanges());
    // The lock has to go before the second save, or that would fail too.
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    ASSERT_TRUE(store->save(&error)) << error.toStdString();
    store.reset();
    auto reopened = open();
    const auto lists = *reopened->fetchAll("List");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]->value("title").toString(), "kept");
    EXPECT_EQ(lists[0]->toMany("items").size(), 1u);
}

TEST_F(ObjectStoreTest, ANewerModelAddsToAnOlderFileAndKeepsItsRows)
{
    // This model lacks the rank attribute, the Item entity and the relation, so the newer one has
    // to add all three to the file.
    Model old;
    old.version = 1;
    old.entities = {{"List", {{"title", Type::Text}}, {}}};
    {
        auto store = open(old);
        store->insert("List")->setValue("title", "old");
        ASSERT_TRUE(store->save());
    }
    {
        auto store = open(listModel(2));
        const auto lists = *store->fetchAll("List");
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(lists[0]->value("title").toString(), "old");
        // An old row has no value for the added attribute, not a zero.
        EXPECT_FALSE(lists[0]->value("rank").isValid());
        lists[0]->setValue("rank", 7);
        auto item = store->insert("Item");
        item->setValue("x", 1.5);
        lists[0]->insertChild("items", item);
        auto fresh = store->insert("List"); // ids go on after the old rows
        EXPECT_GT(fresh->id(), lists[0]->id());
        ASSERT_TRUE(store->save());
    }
    auto store = open(listModel(2));
    const auto lists = *store->fetchAll("List");
    EXPECT_EQ(lists[0]->value("rank").toLongLong(), 7);
    EXPECT_EQ(xs(*lists[0]), (std::vector<double>{1.5}));

    // The older model does not open the newer file.
    QString error;
    // The file was last opened as version 2 and this model is version 1.
    EXPECT_FALSE(Store::open(path(), old, &error));
    EXPECT_TRUE(error.contains("newer")) << error.toStdString();
}

// A cut or overwritten file would fail every later save: it is set aside whole, the store starts
// empty and saves again. A file of a newer model is no damage: refused and left where it is.
TEST_F(ObjectStoreTest, ADamagedFileIsSetAsideAndTheStoreSavesAgain)
{
    // Each case starts from a new file. 300 titles of 200 characters make at least 60,000 bytes,
    // so the range from 4096 to 12287 that the last case overwrites lies well inside it.
    const auto writeRows = [&] {
        QFile::remove(path());
        auto store = open();
        for (int i = 0; i < 300; ++i)
            store->insert("List")->setValue("title", QString(200, QChar('a' + i % 26)));
        ASSERT_TRUE(store->save());
    };
    // Each function changes the file's bytes in place. The last case leaves the first 4096 alone,
    // so the SQLite header still reads well and the damage shows only in later pages.
    const struct {
        const char* name;
        std::function<void(QByteArray&)> damage;
    } cases[] = {
        {"overwritten", [](QByteArray& bytes) { bytes.fill('x'); }},
        {"cut", [](QByteArray& bytes) { bytes.truncate(bytes.size() / 2); }},
        {"header kept, pages overwritten", [](QByteArray& bytes) { bytes.replace(4096, 8192, QByteArray(8192, '\xff')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeRows();
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        c.damage(bytes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();

        QString error;
        auto store = Store::open(path(), listModel(), &error);
        ASSERT_TRUE(store) << error.toStdString();
        EXPECT_EQ(store->setAsideAs(), path() + ".corrupt");
        QFile aside(path() + ".corrupt");
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        // From the second case on, a .corrupt file of the case before is already there; equal
        // bytes show that the new one took its place.
        EXPECT_EQ(aside.readAll(), bytes);
        EXPECT_TRUE(store->fetchAll("List")->empty());
        store->insert("List")->setValue("title", "after");
        ASSERT_TRUE(store->save(&error)) << error.toStdString();
        store.reset();
        auto reopened = open();
        ASSERT_EQ(reopened->fetchAll("List")->size(), 1u);
        // A sound file is opened as it is, so no name is reported.
        EXPECT_EQ(reopened->setAsideAs(), QString());
    }

    // A newer model's file stays as it is.
    QFile::remove(path() + ".corrupt");
    // Opening with version 3 is enough to mark the file as newer; no save is needed.
    open(listModel(3)).reset();
    QString error;
    EXPECT_FALSE(Store::open(path(), listModel(2), &error));
    EXPECT_TRUE(error.contains("newer")) << error.toStdString();
    // The .corrupt file left by the cases was removed above, so one found here would come from
    // this refusal.
    EXPECT_FALSE(QFile::exists(path() + ".corrupt"));
}

TEST_F(ObjectStoreTest, BadModelsAreRefused)
{
    QString error;
    Model bad = listModel();
    // SQL cannot bind a column name as a parameter the way it binds a value, so a name with a
    // quote in it is refused at opening, while a title with such characters is stored.
    bad.entities[0].attributes.push_back({"x\"; DROP", Type::Text});
    EXPECT_FALSE(Store::open(dir.filePath("other.sqlite"), bad, &error));
    EXPECT_TRUE(error.contains("bad")) << error.toStdString();
}

} // namespace
