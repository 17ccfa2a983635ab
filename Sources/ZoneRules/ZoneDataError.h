#pragma once

#include <stdexcept>

namespace zov::zones {

// Input that the zone data cannot be made from: a zone file, a listing or a rule that is broken
// or that ICU cannot hold, or a step of the update that failed. what() names the file or step and
// says why.
class ZoneDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace zov::zones
