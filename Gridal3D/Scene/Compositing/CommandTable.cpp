// Command tables and the shared query dispatch.
#include "Compositing/CommandTable.h"

#include "Foundation/Log.h"

#include <json/value.h>

#include <exception>
#include <utility>

namespace Compositing {

void CommandTable::add(const std::string& name, CommandHandler handler)
{
    m_handlers.emplace(name, std::move(handler));
}

bool CommandTable::contains(const std::string& name) const
{
    return m_handlers.count(name) != 0;
}

namespace {

thread_local CommandTable::FoundNames* t_foundNames = nullptr;

} // namespace

CommandTable::FoundNames::FoundNames() : m_outer(t_foundNames)
{
    t_foundNames = this;
}

CommandTable::FoundNames::~FoundNames()
{
    t_foundNames = m_outer;
}

bool CommandTable::call(const std::string& name, const Json::Value& params, Json::Value& answer,
                        Json::Value& results) const
{
    auto it = m_handlers.find(name);
    if (it == m_handlers.end() || !it->second)
        return false;
    for (FoundNames* names = t_foundNames; names; names = names->m_outer)
        names->m_names.insert(name);
    return it->second(params, answer, results);
}

namespace {

bool isEmptyAnswer(const Json::Value& answer)
{
    return answer.isNull() || ((answer.isArray() || answer.isObject()) && answer.empty());
}

// The JSON library throws from its typed accessors on values a handler did not check (text
// read as a number, a number beyond the type): such a command fails, the process goes on.
bool guardedCall(const CommandTable::Caller& call, const std::string& name, const Json::Value& value,
                 Json::Value& answer, Json::Value& results)
{
    try {
        return call(name, value, answer, results);
    } catch (const std::exception& error) {
        Foundation::logLine(Foundation::LogLevel::Error, "command \"" + name + "\" failed: " + error.what());
        return false;
    }
}

bool runOne(const std::string& name, const Json::Value& value, Json::Value& results, const CommandTable::Caller& call)
{
    Json::Value answer;
    bool ok = true;
    if (!name.empty()) {
        ok = guardedCall(call, name, value, answer, results);
    } else if ((value.isObject() || value.isArray()) && !value.empty()) {
        // An unnamed entry runs the first member of its value.
        if (value.isObject()) {
            const std::string first = *value.getMemberNames().begin();
            ok = guardedCall(call, first, value[first], answer, results);
        } else {
            // An array's elements have no names, so no command is found under them.
            ok = guardedCall(call, std::string(), value[0u], answer, results);
        }
    }
    if (!isEmptyAnswer(answer))
        results.append(std::move(answer));
    return ok;
}

} // namespace

std::set<std::string> CommandTable::commandNames(const Json::Value& query)
{
    std::set<std::string> names;
    auto firstOf = [&names](const Json::Value& value) {
        if (value.isObject() && !value.empty())
            names.insert(*value.getMemberNames().begin());
    };
    if (query.isObject()) {
        for (const std::string& name : query.getMemberNames()) {
            if (name.empty())
                firstOf(query[name]);
            else
                names.insert(name);
        }
    } else if (query.isArray()) {
        for (const Json::Value& element : query)
            firstOf(element);
    }
    return names;
}

bool CommandTable::dispatch(const Json::Value& query, Json::Value& results, const Caller& call)
{
    bool result = true;
    if (query.isObject()) {
        // Members in name order, each read where it stands (no list of names, no second lookup).
        for (auto member = query.begin(); member != query.end(); ++member)
            result = runOne(member.name(), *member, results, call) && result;
    } else if (query.isArray()) {
        for (Json::ArrayIndex i = 0; i < query.size(); ++i)
            result = runOne(std::string(), query[i], results, call) && result;
    }
    return result;
}

} // namespace Compositing
