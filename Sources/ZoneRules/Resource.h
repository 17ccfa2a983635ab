#pragma once

// A resource bundle of ICU as a tree: what the update reads from ICU's binary files, changes, and
// writes as ICU's text format for genrb.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zov::zones {

struct ResourceMember;

struct Resource {
    enum class Kind { String, Alias, Int, IntVector, Binary, Table, Array };

    Kind kind = Kind::Table;
    std::string text;                  // String, Alias: UTF-8
    int32_t number = 0;                // Int
    std::vector<int32_t> numbers;      // IntVector
    std::vector<uint8_t> bytes;        // Binary
    std::vector<ResourceMember> table; // Table, in key order
    std::vector<Resource> array;       // Array

    static Resource string(std::string value);
    static Resource integer(int32_t value);
    static Resource intVector(std::vector<int32_t> values);
    static Resource binary(std::vector<uint8_t> values);
    static Resource emptyTable();
    static Resource emptyArray();

    // The table's member with `key`, or null.
    const Resource* find(const std::string& key) const;
    Resource* find(const std::string& key);
    // The table's member with `key`, added (an empty table) in key order when missing.
    Resource& member(const std::string& key);
    // Puts `value` at `key`, in key order, replacing what was there.
    void set(const std::string& key, Resource value);
};

struct ResourceMember {
    std::string first; // the key
    Resource second;   // the value
};

inline Resource Resource::string(std::string value) {
    Resource r;
    r.kind = Kind::String;
    r.text = std::move(value);
    return r;
}

inline Resource Resource::integer(int32_t value) {
    Resource r;
    r.kind = Kind::Int;
    r.number = value;
    return r;
}

inline Resource Resource::intVector(std::vector<int32_t> values) {
    Resource r;
    r.kind = Kind::IntVector;
    r.numbers = std::move(values);
    return r;
}

inline Resource Resource::binary(std::vector<uint8_t> values) {
    Resource r;
    r.kind = Kind::Binary;
    r.bytes = std::move(values);
    return r;
}

inline Resource Resource::emptyTable() {
    return Resource();
}

inline Resource Resource::emptyArray() {
    Resource r;
    r.kind = Kind::Array;
    return r;
}

// The bundle `name` (such as "zoneinfo64") of the folder, read with ICU. Throws ZoneDataError
// when ICU cannot open it.
Resource readResourceBundle(const std::filesystem::path& folder, const std::string& name);

// Writes the bundle as ICU's text format, for genrb: `name:table(nofallback){ ... }`.
void writeResourceText(std::ostream& out, const std::string& name, const Resource& root);

} // namespace zov::zones
