// The object store over SQLite.
#include "platform/store/ObjectStore.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>

#include <sqlite3.h>

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace platform::store {

namespace {

// Maps the objects of a model to rows of a SQLite file and back. Opening checks the model's names,
// tests the file, adds the tables and columns it lacks, then loads the rows and joins them into
// parent and child lists. After that, edits touch memory alone: they mark objects dirty, and a
// flag on the store tells a save that there is work. A save sends pending deletes and dirty
// objects in one transaction and clears the marks once it has committed. SQL is built from the
// model's names, so the name check has to come before any statement.
const std::vector<std::shared_ptr<Object>> kNoChildren;

// Names of the model become table and column names: only plain identifiers, always quoted.
bool plainName(const QString& name)
{
    static const QRegularExpression pattern("^[A-Za-z_][A-Za-z0-9_]{0,63}$");
    return pattern.match(name).hasMatch();
}

// Quoting lets a name that is also an SQL keyword, such as Order, serve as a table or column. No
// quote character is escaped here, because checkModel has already refused names that contain one.
QString quoted(const QString& name)
{
    return '"' + name + '"';
}

QString positionColumn(const QString& toOne)
{
    return toOne + "_position";
}

QString sqlType(Type type)
{
    switch (type) {
    case Type::Real:
        return "REAL";
    case Type::Text:
        return "TEXT";
    case Type::Integer:
    case Type::Boolean:
        break;
    }
    return "INTEGER";
}

QString lastError(sqlite3* db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

// One statement, finalised when it goes out of scope.
class Statement {
public:
    // A statement that fails to prepare stays null. step() then answers SQLITE_ERROR without
    // calling SQLite, so the connection still holds the message of the failed prepare for
    // lastError.
    Statement(sqlite3* db, const QString& sql) : m_db(db)
    {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db, text.constData(), static_cast<int>(text.size()), &m_statement, nullptr) != SQLITE_OK)
            m_statement = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_statement != nullptr; }
    sqlite3_stmt* get() const { return m_statement; }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return m_statement ? sqlite3_step(m_statement) : SQLITE_ERROR; }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

bool exec(sqlite3* db, const QString& sql, QString* error)
{
    Statement statement(db, sql);
    int rc = statement.step();
    while (rc == SQLITE_ROW)
        rc = statement.step();
    if (rc == SQLITE_DONE)
        return true;
    if (error)
        *error = lastError(db);
    return false;
}

// Bool is not in the list, so true does not fit an Integer attribute, although the integers 0 and
// 1 do fit a Boolean one.
bool isInteger(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool isReal(const QVariant& value)
{
    return value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

// The value as the attribute's type holds it, or none when it does not fit.
std::optional<QVariant> fitted(const QVariant& value, Type type)
{
    // An empty value fits every type and comes back as an optional that holds an invalid QVariant.
    // That differs from nullopt, which means the value is refused.
    if (!value.isValid())
        return QVariant();
    switch (type) {
    case Type::Integer:
        if (isInteger(value))
            return QVariant(value.toLongLong());
        // A real is taken when it is a whole number: 3.0 becomes 3, while 3.5 is refused. The
        // bound of 9.0e18 lies under the largest 64-bit integer, about 9.22e18, so the cast below
        // cannot overflow.
        if (isReal(value) && std::isfinite(value.toDouble()) && value.toDouble() == std::trunc(value.toDouble()) &&
            std::abs(value.toDouble()) < 9.0e18)
            return QVariant(static_cast<qlonglong>(value.toDouble()));
        return std::nullopt;
    case Type::Real:
        if ((isInteger(value) || isReal(value)) && std::isfinite(value.toDouble()))
            return QVariant(value.toDouble());
        return std::nullopt;
    case Type::Boolean:
        if (value.typeId() == QMetaType::Bool)
            return value;
        if (isInteger(value) && (value.toLongLong() == 0 || value.toLongLong() == 1))
            return QVariant(value.toLongLong() == 1);
        return std::nullopt;
    case Type::Text:
        if (value.typeId() == QMetaType::QString)
            return value;
        return std::nullopt;
    }
    return std::nullopt;
}

// Parameter indexes start at 1 here, while the indexes given to column() start at 0.
void bind(sqlite3_stmt* statement, int index, const QVariant& value, Type type)
{
    if (!value.isValid()) {
        sqlite3_bind_null(statement, index);
        return;
    }
    switch (type) {
    case Type::Integer:
    case Type::Boolean:
        sqlite3_bind_int64(statement, index, value.toLongLong());
        break;
    case Type::Real:
        sqlite3_bind_double(statement, index, value.toDouble());
        break;
    case Type::Text: {
        const QByteArray text = value.toString().toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once. The local `text` is gone before
        // the statement is stepped, so a mere pointer to it would dangle.
        sqlite3_bind_text(statement, index, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
    }
    }
}

QVariant column(sqlite3_stmt* statement, int index, Type type)
{
    // NULL has to be told apart first, because the typed reads below turn it into 0 or a null
    // pointer. The type is also asked for before any read, since a converting read can change it.
    if (sqlite3_column_type(statement, index) == SQLITE_NULL)
        return {};
    switch (type) {
    case Type::Integer:
        return QVariant(static_cast<qlonglong>(sqlite3_column_int64(statement, index)));
    case Type::Boolean:
        return QVariant(sqlite3_column_int64(statement, index) != 0);
    case Type::Real:
        return QVariant(sqlite3_column_double(statement, index));
    case Type::Text: {
        // The text is fetched before its byte count, because fetching may convert the value to
        // UTF-8 and the count must be that of the converted form.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(statement, index)));
    }
    }
    return {};
}

// The relations in which `entity` is the child.
std::vector<const Relation*> parentRelations(const Model& model, const QString& entity)
{
    // The pointers lead into model.relations and last as long as the model does. Their order is
    // the model's order, and load and writeObject both rely on it to line up columns with values.
    std::vector<const Relation*> found;
    for (const Relation& relation : model.relations)
        if (relation.child == entity)
            found.push_back(&relation);
    return found;
}

// Returns a description of the first problem, or an empty string when the model can be used.
// Entity names are collected in a pass of their own, so a relation may name entities in any order.
QString checkModel(const Model& model)
{
    std::set<QString> entities;
    for (const Entity& entity : model.entities) {
        if (!plainName(entity.name) || !entities.insert(entity.name).second)
            return "bad or repeated entity name: " + entity.name;
    }
    for (const Entity& entity : model.entities) {
        // The set starts with "id" because each table has that key column, so an attribute of that
        // name is refused. A to-one relation claims two names: folder takes both folder and
        // folder_position, and an attribute called folder_position would clash with it.
        std::set<QString> columns{"id"};
        for (const auto& [name, type] : entity.attributes)
            if (!plainName(name) || !columns.insert(name).second)
                return "bad or repeated attribute name: " + entity.name + "." + name;
        for (const Relation* relation : parentRelations(model, entity.name))
            if (!plainName(relation->toOne) || !columns.insert(relation->toOne).second ||
                !columns.insert(positionColumn(relation->toOne)).second)
                return "bad or repeated relation name: " + entity.name + "." + relation->toOne;
    }
    // The to-many name is checked for being non-empty and nothing more, as it is a key in memory
    // and does not become a column.
    for (const Relation& relation : model.relations)
        if (!entities.count(relation.parent) || !entities.count(relation.child) || relation.toMany.isEmpty())
            return "relation between unknown entities: " + relation.parent + "." + relation.toMany;
    return {};
}

} // namespace

// ---- Object ----

const QString& Object::entityName() const
{
    return m_entity->name;
}

QVariant Object::value(const QString& attribute) const
{
    const auto found = m_values.find(attribute);
    return found == m_values.end() ? QVariant() : found->second;
}

bool Object::setValue(const QString& attribute, const QVariant& value)
{
    for (const auto& [name, type] : m_entity->attributes) {
        if (name != attribute)
            continue;
        // The value is converted before anything is stored, so a refused one leaves the object as
        // it was and not dirty. An emptied attribute keeps an entry with an invalid QVariant,
        // which is written as NULL.
        const std::optional<QVariant> stored = fitted(value, type);
        if (!stored)
            return false;
        m_values[name] = *stored;
        touch();
        return true;
    }
    return false;
}

// Both marks are needed: save returns early unless the store's flag is set, and then writes just
// the objects whose own flag is set. Once the store is gone the object can still be edited, in
// memory alone.
void Object::touch()
{
    m_dirty = true;
    if (m_store)
        m_store->m_changed = true;
}

// `asParent` picks the side of the relation. Both sides are matched with the entity too, since
// different entities may use the same relation name.
const Relation* Object::relationNamed(const QString& name, bool asParent) const
{
    for (const Relation& relation : m_model->relations) {
        if (asParent && relation.parent == m_entity->name && relation.toMany == name)
            return &relation;
        if (!asParent && relation.child == m_entity->name && relation.toOne == name)
            return &relation;
    }
    return nullptr;
}

// Null when there is no link or when the parent object no longer exists. Links to parents are weak
// while the lists of children own them, so parent and child do not keep each other alive.
std::shared_ptr<Object> Object::toOne(const QString& relation) const
{
    const auto found = m_parents.find(relation);
    return found == m_parents.end() ? nullptr : found->second.parent.lock();
}

// The reference is to the live list, which insertChild and removeChild alter. A caller that
// changes the relation while looping needs a copy, as markDeleted makes.
const std::vector<std::shared_ptr<Object>>& Object::toMany(const QString& relation) const
{
    const auto found = m_children.find(relation);
    return found == m_children.end() ? kNoChildren : found->second;
}

bool Object::insertChild(const QString& name, const std::shared_ptr<Object>& child, int index)
{
    // Each opened store has its own model instance, so comparing the model pointers also turns
    // away a child that belongs to another store.
    const Relation* relation = relationNamed(name, true);
    if (!relation || !child || child->m_entity->name != relation->child || child->m_model != m_model ||
        child->m_deleted || m_deleted)
        return false;
    // The child leaves its old list before the index is clamped, even when the old parent is this
    // same object. The index therefore counts places in the list without the child: in A, B, C,
    // moving A to 1 gives B, A, C, and moving it to 2 gives B, C, A.
    if (const std::shared_ptr<Object> old = child->toOne(relation->toOne))
        old->removeChild(name, child);
    auto& list = m_children[name];
    const std::size_t at = index < 0 ? list.size() : std::min<std::size_t>(static_cast<std::size_t>(index), list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), child);
    // The child and all that follow it get new positions and are marked for saving. Appending
    // marks one object, while inserting at the front of a list of three marks four.
    for (std::size_t i = at; i < list.size(); ++i) {
        list[i]->m_parents[relation->toOne] = Link{weak_from_this(), static_cast<qint64>(i)};
        list[i]->touch();
    }
    return true;
}

bool Object::removeChild(const QString& name, const std::shared_ptr<Object>& child)
{
    const Relation* relation = relationNamed(name, true);
    if (!relation || !child)
        return false;
    auto& list = m_children[name];
    const auto found = std::find(list.begin(), list.end(), child);
    if (found == list.end())
        return false;
    const std::size_t at = static_cast<std::size_t>(found - list.begin());
    list.erase(found);
    // Without a link, the child's to-one and position columns are both written as NULL by the next
    // save.
    child->m_parents.erase(relation->toOne);
    child->touch();
    // The rest close the gap, so positions stay 0, 1, 2 and so on. Taking A out of A, B, C gives B
    // position 0 and C position 1, and both are marked for saving.
    for (std::size_t i = at; i < list.size(); ++i) {
        list[i]->m_parents[relation->toOne].position = static_cast<qint64>(i);
        list[i]->touch();
    }
    return true;
}

// ---- Store ----

Store::Store(sqlite3* db, std::shared_ptr<const Model> model) : m_db(db), m_model(std::move(model)) {}

Store::~Store()
{
    for (auto& [entity, objects] : m_objects)
        for (auto& [id, object] : objects)
            object->m_store = nullptr;
    for (auto& object : m_deleted)
        object->m_store = nullptr;
    sqlite3_close_v2(m_db);
}

std::unique_ptr<Store> Store::open(const QString& path, Model model, QString* error)
{
    QString problem = checkModel(model);
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return nullptr;
    }
    // The objects share the model with the store, so the entity each one points to remains valid
    // even after the store is closed.
    const auto shared = std::make_shared<const Model>(std::move(model));
    bool damaged = false;
    std::unique_ptr<Store> store = openFile(path, shared, &problem, &damaged);
    if (store || !damaged) {
        if (error)
            *error = problem;
        return store;
    }
    // A damaged file would fail every later save: it is kept aside for whoever wants to look
    // at it, and the store starts empty. A file of a newer model is not damaged and stays.
    const QString aside = path + ".corrupt";
    // QFile::rename does not replace an existing file, so an earlier set-aside copy has to go
    // first. The failed attempt has already closed its connection by the time the file is moved.
    QFile::remove(aside);
    QFile::rename(path, aside);
    // A journal left beside the path could be applied by SQLite to the new, empty database of the
    // same name.
    for (const char* companion : {"-journal", "-wal", "-shm"})
        QFile::remove(path + companion);
    qWarning().noquote() << "store: cannot read" << path << "(" + problem + ") - set aside as" << aside
                         << "and started empty";
    store = openFile(path, shared, error, &damaged);
    if (store)
        store->m_setAsideAs = aside;
    return store;
}

std::unique_ptr<Store> Store::openFile(const QString& path, const std::shared_ptr<const Model>& model, QString* error,
                                       bool* damaged)
{
    *damaged = false;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite can hand back a connection even when opening fails. It carries the message and must
    // still be closed; closing a null one does nothing.
    if (rc != SQLITE_OK) {
        if (error)
            *error = db ? lastError(db) : QString("cannot open %1").arg(path);
        sqlite3_close_v2(db);
        return nullptr;
    }
    // From here the store owns the connection, so each early return below closes it. The timeout
    // is set before the first read so that the check, too, waits up to 2 seconds for another
    // connection's lock.
    std::unique_ptr<Store> store(new Store(db, model));
    store->setBusyTimeout(2000);
    // A cut or overwritten file shows here, before anything is read from it.
    bool checked = false;
    QString verdict;
    int checkCode = SQLITE_OK;
    {
        Statement check(db, "PRAGMA quick_check(1)");
        checked = check.step() == SQLITE_ROW;
        // The low byte is the primary result code. An extended code such as 779 (11 + 3 * 256) is
        // reduced to 11, SQLITE_CORRUPT. Code and text are copied out within this block, before
        // the statement is finalised.
        checkCode = sqlite3_errcode(db) & 0xff;
        verdict = (checked ? QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0)))
                           : lastError(db))
                      .simplified();
    }
    if (!checked || verdict != "ok") {
        // Busy or locked is another program at work, not damage.
        *damaged = checked || checkCode == SQLITE_CORRUPT || checkCode == SQLITE_NOTADB;
        if (error)
            *error = verdict;
        return nullptr;
    }
    // Migration comes first because load selects every column of the model, and an older file may
    // lack some.
    if (!store->migrate(error) || !store->load(error)) {
        const int code = sqlite3_errcode(db) & 0xff;
        *damaged = code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
        return nullptr;
    }
    return store;
}

void Store::setBusyTimeout(int ms)
{
    sqlite3_busy_timeout(m_db, ms);
}

const Entity* Store::entityNamed(const QString& name) const
{
    for (const Entity& entity : m_model->entities)
        if (entity.name == name)
            return &entity;
    return nullptr;
}

// Runs at each open, not just when the version differs, and only adds: columns the model no longer
// names stay in the file. A new file reports version 0, so it passes the check below and gets all
// its tables here.
bool Store::migrate(QString* error)
{
    Statement version(m_db, "PRAGMA user_version");
    if (version.step() != SQLITE_ROW) {
        if (error)
            *error = lastError(m_db);
        return false;
    }
    const int fileVersion = sqlite3_column_int(version.get(), 0);
    if (fileVersion > m_model->version) {
        if (error)
            *error = QString("the store was written by a newer model (version %1, this is %2)")
                         .arg(fileVersion)
                         .arg(m_model->version);
        return false;
    }
    // IMMEDIATE takes the write lock at the start, so a busy file is met here and not halfway
    // through the changes.
    if (!exec(m_db, "BEGIN IMMEDIATE", error))
        return false;
    bool ok = true;
    for (const Entity& entity : m_model->entities) {
        // Once `ok` is false the remaining steps are skipped, so `error` keeps the message of the
        // first failure.
        ok = ok && exec(m_db, "CREATE TABLE IF NOT EXISTS " + quoted(entity.name) + " (id INTEGER PRIMARY KEY)", error);
        std::set<QString> existing;
        Statement columns(m_db, "PRAGMA table_info(" + quoted(entity.name) + ")");
        while (ok && columns.step() == SQLITE_ROW)
            existing.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(columns.get(), 1))));
        std::vector<std::pair<QString, Type>> wanted = entity.attributes;
        for (const Relation* relation : parentRelations(*m_model, entity.name)) {
            wanted.emplace_back(relation->toOne, Type::Integer);
            wanted.emplace_back(positionColumn(relation->toOne), Type::Integer);
        }
        // Added columns have no default, so older rows hold NULL in them and the attribute reads
        // as empty.
        for (const auto& [name, type] : wanted)
            if (ok && !existing.count(name))
                ok = exec(m_db, "ALTER TABLE " + quoted(entity.name) + " ADD COLUMN " + quoted(name) + " " + sqlType(type),
                          error);
    }
    // The version is set inside the same transaction, so a file cannot carry the new number
    // without the columns that go with it.
    ok = ok && exec(m_db, QString("PRAGMA user_version = %1").arg(m_model->version), error);
    if (ok && exec(m_db, "COMMIT", error))
        return true;
    // Also reached when COMMIT itself fails. Null is passed so that the rollback cannot overwrite
    // the message already in `error`.
    exec(m_db, "ROLLBACK", nullptr);
    return false;
}

// Used for loaded rows and new objects alike. The next id stays above each id seen: after rows 3
// and 7 it is 8. Nothing records it in the file, so the id of a deleted last row can be given out
// again after the store is reopened.
std::shared_ptr<Object> Store::make(const Entity& entity, qint64 id)
{
    std::shared_ptr<Object> object = entity.make ? entity.make() : std::make_shared<Object>();
    object->m_store = this;
    object->m_model = m_model;
    object->m_entity = &entity;
    object->m_id = id;
    m_objects[entity.name][id] = object;
    qint64& next = m_nextId[entity.name];
    next = std::max(next, id + 1);
    return object;
}

bool Store::load(QString* error)
{
    struct Pending {
        std::shared_ptr<Object> child;
        const Relation* relation;
        qint64 parent;
        qint64 position;
    };
    // Links are set aside until all tables are read, because a parent may be in a later table or a
    // later row than its child.
    std::vector<Pending> links;
    for (const Entity& entity : m_model->entities) {
        m_nextId[entity.name] = 1;
        const auto relations = parentRelations(*m_model, entity.name);
        QStringList names{"id"};
        for (const auto& [name, type] : entity.attributes)
            names << quoted(name);
        for (const Relation* relation : relations)
            names << quoted(relation->toOne) << quoted(positionColumn(relation->toOne));
        Statement select(m_db, "SELECT " + names.join(", ") + " FROM " + quoted(entity.name) + " ORDER BY id");
        // Result columns follow the order in which `names` was built: the id at 0, then the
        // attributes, then two columns for each relation.
        int rc = select.step();
        for (; rc == SQLITE_ROW; rc = select.step()) {
            auto object = make(entity, sqlite3_column_int64(select.get(), 0));
            object->m_inStore = true;
            int index = 1;
            for (const auto& [name, type] : entity.attributes) {
                const QVariant value = column(select.get(), index++, type);
                if (value.isValid())
                    object->m_values[name] = value;
            }
            for (const Relation* relation : relations) {
                const bool linked = sqlite3_column_type(select.get(), index) != SQLITE_NULL;
                const qint64 parent = sqlite3_column_int64(select.get(), index);
                const qint64 position = sqlite3_column_int64(select.get(), index + 1);
                index += 2;
                if (linked)
                    links.push_back({object, relation, parent, position});
            }
        }
        if (rc != SQLITE_DONE) {
            if (error)
                *error = lastError(m_db);
            return false;
        }
    }
    // The lists in their stored order (ties, which a save never writes, by id). A child whose
    // parent row is gone is let go.
    std::stable_sort(links.begin(), links.end(), [](const Pending& a, const Pending& b) { return a.position < b.position; });
    // The links of all relations are sorted together, which still leaves each single list in its
    // own order. Stored positions 0, 2, 5 become 0, 1, 2, and the second and third child are
    // marked dirty, so a store can have changes to save right after opening.
    for (const Pending& link : links) {
        auto& parents = m_objects[link.relation->parent];
        const auto parent = parents.find(link.parent);
        if (parent == parents.end())
            continue;
        auto& list = parent->second->m_children[link.relation->toMany];
        // The list's size before the push is the index the child is about to get.
        link.child->m_parents[link.relation->toOne] = Object::Link{parent->second, static_cast<qint64>(list.size())};
        if (link.position != static_cast<qint64>(list.size()))
            link.child->m_dirty = m_changed = true; // renumbered on the next save
        list.push_back(link.child);
    }
    return true;
}

std::shared_ptr<Object> Store::insert(const QString& name)
{
    const Entity* entity = entityNamed(name);
    if (!entity)
        return nullptr;
    // The object has no row yet, so its first save uses INSERT. Its id is settled now and does not
    // change when it is written.
    auto object = make(*entity, std::max<qint64>(m_nextId[name], 1));
    object->touch();
    return object;
}

std::optional<std::vector<std::shared_ptr<Object>>> Store::fetchAll(const QString& entity) const
{
    if (!entityNamed(entity))
        return std::nullopt;
    // The result is a copy in id order, so removing objects while looping over it does not disturb
    // the loop. An entity without objects gives an empty vector, unlike an unknown one.
    std::vector<std::shared_ptr<Object>> all;
    const auto found = m_objects.find(entity);
    if (found != m_objects.end())
        for (const auto& [id, object] : found->second)
            all.push_back(object);
    return all;
}

void Store::remove(const std::shared_ptr<Object>& object)
{
    if (!object || object->m_store != this || object->m_deleted)
        return;
    markDeleted(object);
}

void Store::markDeleted(const std::shared_ptr<Object>& object)
{
    // The mark is set before the children are visited, so relations that form a cycle do not make
    // the recursion go round for ever.
    object->m_deleted = true;
    m_changed = true;
    for (const Relation* relation : parentRelations(*m_model, object->m_entity->name))
        if (const auto parent = object->toOne(relation->toOne))
            parent->removeChild(relation->toMany, object);
    for (const Relation& relation : m_model->relations) {
        if (relation.parent != object->m_entity->name)
            continue;
        // A copy is needed because both branches below take the child out of the live list. A
        // child let go stays in the store, and its cleared link is written by the next save.
        const std::vector<std::shared_ptr<Object>> children = object->toMany(relation.toMany);
        for (const auto& child : children) {
            if (relation.cascade && !child->m_deleted)
                markDeleted(child);
            else
                object->removeChild(relation.toMany, child);
        }
    }
    m_objects[object->m_entity->name].erase(object->m_id);
    // An object that was never saved has no row to delete, so it is simply dropped from the store.
    if (object->m_inStore)
        m_deleted.push_back(object);
}

bool Store::hasChanges() const
{
    return m_changed;
}

// Writes the whole row, not just the attributes that changed. The names and the values bound
// further down must be in the same order: attributes first, then the two columns of each relation.
bool Store::writeObject(const Object& object, QString* error)
{
    const Entity& entity = *object.m_entity;
    const auto relations = parentRelations(*m_model, entity.name);
    QStringList names;
    for (const auto& [name, type] : entity.attributes)
        names << quoted(name);
    for (const Relation* relation : relations)
        names << quoted(relation->toOne) << quoted(positionColumn(relation->toOne));
    QString sql;
    if (object.m_inStore) {
        QStringList sets;
        for (const QString& name : names)
            sets << name + " = ?";
        // The id is the last parameter in both forms, so one bind after the loops serves either.
        // With one attribute and one relation there are three names, so the INSERT has four
        // placeholders.
        sql = "UPDATE " + quoted(entity.name) + " SET " + sets.join(", ") + " WHERE id = ?";
    } else {
        sql = "INSERT INTO " + quoted(entity.name) + " (" + (QStringList(names) << "id").join(", ") + ") VALUES (" +
              QStringList(names.size() + 1, "?").join(", ") + ")";
    }
    Statement statement(m_db, sql);
    int index = 1;
    for (const auto& [name, type] : entity.attributes)
        bind(statement.get(), index++, object.value(name), type);
    for (const Relation* relation : relations) {
        const auto link = object.m_parents.find(relation->toOne);
        const auto parent = link == object.m_parents.end() ? nullptr : link->second.parent.lock();
        // Link and position are written together or are both NULL, also when the parent object no
        // longer exists.
        bind(statement.get(), index++, parent ? QVariant(parent->m_id) : QVariant(), Type::Integer);
        bind(statement.get(), index++, parent ? QVariant(link->second.position) : QVariant(), Type::Integer);
    }
    sqlite3_bind_int64(statement.get(), index, object.m_id);
    if (statement.step() == SQLITE_DONE)
        return true;
    if (error)
        *error = lastError(m_db);
    return false;
}

bool Store::save(QString* error)
{
    if (!m_changed)
        return true;
    if (!exec(m_db, "BEGIN IMMEDIATE", error))
        return false;
    bool ok = true;
    for (const auto& object : m_deleted) {
        if (!ok)
            break;
        Statement statement(m_db, "DELETE FROM " + quoted(object->entityName()) + " WHERE id = ?");
        sqlite3_bind_int64(statement.get(), 1, object->m_id);
        ok = statement.step() == SQLITE_DONE;
        if (!ok && error)
            *error = lastError(m_db);
    }
    for (const auto& [entity, objects] : m_objects)
        for (const auto& [id, object] : objects)
            if (ok && object->m_dirty)
                ok = writeObject(*object, error);
    // COMMIT is tried only if every write succeeded. The marks in memory are still untouched at
    // this point, so after a rollback the next save tries the same work again.
    if (!ok || !exec(m_db, "COMMIT", error)) {
        exec(m_db, "ROLLBACK", nullptr);
        return false;
    }
    // The flags change only now that the rows are in the file. Clearing them earlier would lose
    // changes if the commit failed, and would make a later save choose UPDATE for a row that does
    // not exist.
    for (const auto& object : m_deleted)
        object->m_inStore = false;
    m_deleted.clear();
    for (auto& [entity, objects] : m_objects)
        for (auto& [id, object] : objects)
            if (object->m_dirty) {
                object->m_dirty = false;
                object->m_inStore = true;
            }
    m_changed = false;
    return true;
}

} // namespace platform::store
