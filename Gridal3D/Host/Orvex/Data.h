// Polymorphic base of what a layer attaches to a resource request for the host to serve.
#pragma once

namespace Orvex {

class Data {
public:
    virtual ~Data() = default;
};

} // namespace Orvex
