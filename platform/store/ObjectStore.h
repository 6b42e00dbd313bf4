// An object store over SQLite: each entity of a model is a table, its attributes typed optional
// columns, and each parent/child relation a to-one column on the child with the child's
// position in the parent's ordered list beside it. Everything is read at open; changes stay
// in memory until `save`, which writes them in one transaction. A newer model adds its
// entities and attributes to an older file, keeping its rows.
#pragma once
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

struct sqlite3;

namespace platform::store {

enum class Type { Integer, Real, Boolean, Text };

class Object;
class Store;

struct Entity {
    QString name;
    std::vector<std::pair<QString, Type>> attributes;
    // Makes the object of a record (a subclass with typed accessors); a plain Object without.
    std::function<std::shared_ptr<Object>()> make;
};

// A parent's ordered to-many relation and its inverse, the child's to-one relation.
struct Relation {
    QString parent;   // entity
    QString toMany;   // name on the parent
    QString child;    // entity
    QString toOne;    // name on the child
    bool cascade = true; // deleting the parent deletes its children (else they are let go)
};

struct Model {
    int version = 1;
    std::vector<Entity> entities;
    std::vector<Relation> relations;
};

class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;

    const QString& entityName() const;
    // The store that holds the object; none once the store is gone.
    Store* store() const { return m_store; }
    qint64 id() const { return m_id; }
    // Deleted from the store (saved or not); its values stay readable.
    bool isDeleted() const { return m_deleted; }

    // An invalid QVariant when the attribute holds nothing (or is not in the entity).
    QVariant value(const QString& attribute) const;
    // False, nothing changed, when the attribute is unknown or the value does not fit its
    // type; an invalid QVariant empties it.
    bool setValue(const QString& attribute, const QVariant& value);

    std::shared_ptr<Object> toOne(const QString& relation) const;
    const std::vector<std::shared_ptr<Object>>& toMany(const QString& relation) const;
    // Puts `child` at `index` (clamped to the list; -1 appends) of the parent's list, taking
    // it out of any other parent's list of the same relation. False for an unknown relation,
    // a child of another entity or a deleted object.
    bool insertChild(const QString& relation, const std::shared_ptr<Object>& child, int index = -1);
    // Takes `child` out of the list; false, nothing changed, when it is not there.
    bool removeChild(const QString& relation, const std::shared_ptr<Object>& child);

private:
    friend class Store;
    struct Link {
        std::weak_ptr<Object> parent;
        qint64 position = 0;
    };
    void touch();
    const Relation* relationNamed(const QString& name, bool asParent) const;

    Store* m_store = nullptr; // none once the store is gone
    std::shared_ptr<const Model> m_model;
    const Entity* m_entity = nullptr; // in m_model
    qint64 m_id = 0;
    bool m_inStore = false; // a row exists in the file
    bool m_dirty = false;
    bool m_deleted = false;
    std::map<QString, QVariant> m_values;
    std::map<QString, Link> m_parents;                                  // by to-one name
    std::map<QString, std::vector<std::shared_ptr<Object>>> m_children; // by to-many name
};

class Store {
public:
    // The store of the file at `path` (made when missing), or none with `error` set when the
    // file cannot be opened or was written by a newer model. A damaged file (cut, overwritten,
    // not a database) is renamed to `path` + ".corrupt" with a warning, and the store starts
    // empty in a new file.
    static std::unique_ptr<Store> open(const QString& path, Model model, QString* error);
    // Where a damaged file was set aside by open, or empty.
    const QString& setAsideAs() const { return m_setAsideAs; }
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const Model& model() const { return *m_model; }
    // A new object of the entity, written by the next save; none for an unknown entity.
    std::shared_ptr<Object> insert(const QString& entity);
    // Every live object of the entity in the order they were made; none for an unknown entity.
    std::optional<std::vector<std::shared_ptr<Object>>> fetchAll(const QString& entity) const;
    // Deletes the object (and the children of its cascading relations) at the next save.
    void remove(const std::shared_ptr<Object>& object);
    bool hasChanges() const;
    // Writes every change in one transaction. On failure nothing is written, `error` says
    // why and the changes stay to be written by the next save.
    bool save(QString* error = nullptr);
    // Milliseconds a save waits for another connection's lock before failing.
    void setBusyTimeout(int ms);

private:
    friend class Object;
    Store(sqlite3* db, std::shared_ptr<const Model> model);
    // One attempt at the file; `damaged` tells a broken file from other failures.
    static std::unique_ptr<Store> openFile(const QString& path, const std::shared_ptr<const Model>& model,
                                           QString* error, bool* damaged);
    bool migrate(QString* error);
    bool load(QString* error);
    std::shared_ptr<Object> make(const Entity& entity, qint64 id);
    const Entity* entityNamed(const QString& name) const;
    void markDeleted(const std::shared_ptr<Object>& object);
    bool writeObject(const Object& object, QString* error);

    sqlite3* m_db;
    std::shared_ptr<const Model> m_model;
    std::map<QString, std::map<qint64, std::shared_ptr<Object>>> m_objects; // by entity, id
    std::map<QString, qint64> m_nextId;
    std::vector<std::shared_ptr<Object>> m_deleted; // to delete from the file
    bool m_changed = false;
    QString m_setAsideAs;
};

} // namespace platform::store
