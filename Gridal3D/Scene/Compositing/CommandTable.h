// A JSON command table (command name to handler) and the query dispatch that the composite
// and every layer share.
#pragma once
#include <json/forwards.h>

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace Compositing {

// A handler reads its parameters, fills its own answer (records included) and may pass the
// query's results array on to commands it runs itself.
using CommandHandler = std::function<bool(const Json::Value& params, Json::Value& answer, Json::Value& results)>;

class CommandTable {
public:
    // A name already present keeps its first handler.
    void add(const std::string& name, CommandHandler handler);

    template <typename Owner>
    using Member = bool (Owner::*)(const Json::Value& params, Json::Value& answer, Json::Value& results);
    // A command run by a member function of `owner`, which outlives the table.
    template <typename Owner>
    void addMember(Owner* owner, const std::string& name, Member<Owner> handler)
    {
        add(name, [owner, handler](const Json::Value& params, Json::Value& answer, Json::Value& results) {
            return (owner->*handler)(params, answer, results);
        });
    }
    template <typename Owner, size_t N>
    void addMembers(Owner* owner, const std::pair<const char*, Member<Owner>> (&commands)[N])
    {
        for (const auto& entry : commands)
            addMember(owner, entry.first, entry.second);
    }
    bool contains(const std::string& name) const;
    // False, without a message, for an unknown name.
    bool call(const std::string& name, const Json::Value& params, Json::Value& answer, Json::Value& results) const;
    size_t size() const { return m_handlers.size(); }
    void clear() { m_handlers.clear(); }

    using Caller = std::function<bool(const std::string& name, const Json::Value& params, Json::Value& answer,
                                      Json::Value& results)>;
    // Runs every command of a query through `call`: object members in the order jsoncpp keeps
    // them (ascending byte order of the names), array elements in order; an element or a member
    // with an empty name runs its value's first member. Each command gets a fresh null answer;
    // a non-empty answer is appended to `results`. The result is the AND of all calls.
    static bool dispatch(const Json::Value& query, Json::Value& results, const Caller& call);
    // The command names a query runs, as `dispatch` finds them.
    static std::set<std::string> commandNames(const Json::Value& query);

    // While one lives on a thread, every name a table of that thread finds is noted in it:
    // so a caller that forwards a query through layers (and the tables they forward to) learns
    // which names some table knew, without asking each layer. Nested recorders each see all.
    class FoundNames {
    public:
        FoundNames();
        ~FoundNames();
        FoundNames(const FoundNames&) = delete;
        FoundNames& operator=(const FoundNames&) = delete;
        bool contains(const std::string& name) const { return m_names.count(name) != 0; }

    private:
        friend class CommandTable;
        std::set<std::string> m_names;
        FoundNames* m_outer;
    };

private:
    std::map<std::string, CommandHandler> m_handlers;
};

} // namespace Compositing
