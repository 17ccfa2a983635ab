// The text format that genrb reads: keys and strings quoted, every value with its type where the
// type is not a string or a table, strings with \uXXXX escapes for all but printable ASCII.

#include "Resource.h"

#include <algorithm>
#include <cstdio>

namespace zov::zones {
namespace {

// The UTF-8 text as a quoted string of genrb's, every character beyond printable ASCII escaped
// as its UTF-16 code units.
void writeQuoted(std::ostream& out, const std::string& text) {
    out << '"';
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t code = c;
        size_t length = 1;
        if (c >= 0xF0 && i + 3 < text.size()) {
            code = (c & 0x07u) << 18 | (text[i + 1] & 0x3Fu) << 12 | (text[i + 2] & 0x3Fu) << 6 |
                   (text[i + 3] & 0x3Fu);
            length = 4;
        } else if (c >= 0xE0 && i + 2 < text.size()) {
            code = (c & 0x0Fu) << 12 | (text[i + 1] & 0x3Fu) << 6 | (text[i + 2] & 0x3Fu);
            length = 3;
        } else if (c >= 0xC0 && i + 1 < text.size()) {
            code = (c & 0x1Fu) << 6 | (text[i + 1] & 0x3Fu);
            length = 2;
        }
        i += length;
        char escape[16];
        // Quotes and backslashes are escaped with a backslash, so they cannot end or break the
        // quoted string.
        if (code == '"' || code == '\\') {
            out << '\\' << static_cast<char>(code);
        } else if (code >= 0x20 && code < 0x7F) {
            out << static_cast<char>(code);
        } else if (code > 0xFFFF) {
            // Splits a code point above the BMP into a surrogate pair: U+1F600 gives 0xF600 after
            // the subtraction, then 0xD83D and 0xDE00.
            code -= 0x10000;
            std::snprintf(escape, sizeof escape, "\\u%04X\\u%04X", 0xD800 + (code >> 10),
                          0xDC00 + (code & 0x3FF));
            out << escape;
        } else {
            std::snprintf(escape, sizeof escape, "\\u%04X", code);
            out << escape;
        }
    }
    out << '"';
}

void writeValue(std::ostream& out, const Resource& resource, int depth);

// Four spaces per level of nesting.
void indent(std::ostream& out, int depth) {
    out << std::string(static_cast<size_t>(depth) * 4, ' ');
}

// The type after a key (":intvector") or before an array's member, none for strings.
const char* typeSuffix(const Resource& resource) {
    switch (resource.kind) {
    case Resource::Kind::String:
        return "";
    case Resource::Kind::Alias:
        return ":alias";
    case Resource::Kind::Int:
        return ":int";
    case Resource::Kind::IntVector:
        return ":intvector";
    case Resource::Kind::Binary:
        return ":bin";
    case Resource::Kind::Table:
        return ":table";
    case Resource::Kind::Array:
        return ":array";
    }
    return "";
}

// Writes only the value in braces; the caller has already written the key and typeSuffix, so that
// order must hold for genrb to read the type.
void writeValue(std::ostream& out, const Resource& resource, int depth) {
    switch (resource.kind) {
    case Resource::Kind::String:
    case Resource::Kind::Alias:
        out << "{ ";
        writeQuoted(out, resource.text);
        out << " }";
        return;
    case Resource::Kind::Int:
        out << "{ " << resource.number << " }";
        return;
    case Resource::Kind::IntVector: {
        out << "{ ";
        for (size_t i = 0; i < resource.numbers.size(); ++i)
            out << (i ? ", " : "") << resource.numbers[i];
        out << " }";
        return;
    }
    case Resource::Kind::Binary: {
        out << "{ \"";
        char hex[3];
        for (const uint8_t byte : resource.bytes) {
            // Two lowercase hex digits per byte; hex[3] leaves room for snprintf's terminator.
            std::snprintf(hex, sizeof hex, "%02x", byte);
            out << hex;
        }
        out << "\" }";
        return;
    }
    case Resource::Kind::Table:
        out << "{\n";
        // Every member goes one level deeper, and the closing brace returns to the table's own
        // depth.
        for (const auto& [key, member] : resource.table) {
            indent(out, depth + 1);
            writeQuoted(out, key);
            out << typeSuffix(member);
            writeValue(out, member, depth + 1);
            out << '\n';
        }
        indent(out, depth);
        out << '}';
        return;
    case Resource::Kind::Array:
        out << "{\n";
        for (const Resource& member : resource.array) {
            indent(out, depth + 1);
            // A string of an array stands alone, followed by a comma; braces would open an
            // array or a table.
            if (member.kind == Resource::Kind::String) {
                writeQuoted(out, member.text);
                out << ",\n";
                continue;
            }
            out << typeSuffix(member);
            writeValue(out, member, depth + 1);
            out << '\n';
        }
        indent(out, depth);
        out << '}';
        return;
    }
}

} // namespace

// Binary search over the table, which is valid only while members stay in key order; member keeps
// that order by inserting at the search position.
const Resource* Resource::find(const std::string& key) const {
    const auto found =
        std::lower_bound(table.begin(), table.end(), key,
                         [](const auto& entry, const std::string& k) { return entry.first < k; });
    return found != table.end() && found->first == key ? &found->second : nullptr;
}

Resource* Resource::find(const std::string& key) {
    // Shares the const search; casting away const is sound because *this is itself non-const here.
    return const_cast<Resource*>(static_cast<const Resource&>(*this).find(key));
}

Resource& Resource::member(const std::string& key) {
    auto found =
        std::lower_bound(table.begin(), table.end(), key,
                         [](const auto& entry, const std::string& k) { return entry.first < k; });
    // Inserting at lower_bound's position keeps the table sorted. The vector insert can move
    // members, so a reference returned earlier may no longer be valid.
    if (found == table.end() || found->first != key)
        found = table.insert(found, ResourceMember{key, Resource::emptyTable()});
    return found->second;
}

void Resource::set(const std::string& key, Resource value) {
    // Reuses member's lookup, so a missing key is first added as an empty table and then
    // overwritten.
    member(key) = std::move(value);
}

void writeResourceText(std::ostream& out, const std::string& name, const Resource& root) {
    out << "// Made by zov-update-zones; every change is lost at its next run.\n";
    // The root is written at depth 0, so its members are indented one level.
    out << name << ":table(nofallback)";
    writeValue(out, root, 0);
    out << '\n';
}

} // namespace zov::zones
