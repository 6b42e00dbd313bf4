/*
 * Registers each object as the engine services for its lifetime and keeps its variables behind a
 * mutex.
 */
#include "support/ServicesForTest.h"

namespace testsupport {

ServicesForTest::ServicesForTest()
{
    Orvex::setEngineServices(this);
}

ServicesForTest::~ServicesForTest()
{
    Orvex::setEngineServices(nullptr);
}

void ServicesForTest::setVariable(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_variables[name] = value;
}

std::string ServicesForTest::variable(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_variables.find(name);
    // A name never set reads as empty text, and the lookup adds no entry.
    return found == m_variables.end() ? std::string() : found->second;
}

ServicesForTest& sharedTestServices()
{
    // Built, and so installed, only at the first call.
    static ServicesForTest services;
    return services;
}

} // namespace testsupport
