// Engine services a test sets by hand, installed while the object lives: the frame time, the
// HTTP switch and the variables, for tests of the floors below the engine.
#pragma once
#include "Orvex/EngineServices.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace testsupport {

class ServicesForTest final : public Orvex::EngineServices {
public:
    ServicesForTest();
    ~ServicesForTest() override;
    ServicesForTest(const ServicesForTest&) = delete;
    ServicesForTest& operator=(const ServicesForTest&) = delete;

    int64_t frameTimeMs() override { return time.load(); }
    bool httpSourceEnabled() override { return http.load(); }
    int revision() override { return 7; }
    void setVariable(const std::string& name, const std::string& value) override;
    bool initialised() override { return started.load(); }

    std::string variable(const std::string& name);

    std::atomic<int64_t> time{0};
    std::atomic<bool> http{true};
    std::atomic<bool> started{false};

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_variables;
};

// One set installed for the whole test executable, for tests that only set the time.
ServicesForTest& sharedTestServices();

} // namespace testsupport
