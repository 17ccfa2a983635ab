// Reads a binary resource bundle with ICU's own reader, into the tree that the update changes.

#include "Resource.h"

#include "ZoneDataError.h"

#include <unicode/ures.h>
#include <unicode/ustring.h>

#include <memory>

namespace zov::zones {
namespace {

// Deleter for unique_ptr, so every bundle ICU opens is closed, including when check throws partway
// through a read.
struct CloseBundle {
    void operator()(UResourceBundle* bundle) const { ures_close(bundle); }
};
using Bundle = std::unique_ptr<UResourceBundle, CloseBundle>;

// Converts any ICU failure into a ZoneDataError naming the resource's path and ICU's error name.
void check(UErrorCode status, const std::string& where) {
    if (U_FAILURE(status))
        throw ZoneDataError(where + ": ICU cannot read it (" + u_errorName(status) + ")");
}

// Converts in two passes: the first, with no buffer, only measures the UTF-8 length; the second
// fills a string of that size.
std::string utf8(const UChar* text, int32_t length, const std::string& where) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strToUTF8(nullptr, 0, &needed, text, length, &status);
    // The first pass is expected to report U_BUFFER_OVERFLOW_ERROR along with the length, so only
    // other failures stop here.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        check(status, where);
    std::string result(static_cast<size_t>(needed), '\0');
    status = U_ZERO_ERROR;
    // needed + 1 counts the terminator slot that std::string keeps after its characters.
    u_strToUTF8(result.data(), needed + 1, nullptr, text, length, &status);
    if (status == U_STRING_NOT_TERMINATED_WARNING)
        status = U_ZERO_ERROR;
    check(status, where);
    return result;
}

// Copies the bundle recursively. `where` grows by "/key" at each table level, while array items
// keep their parent's path, so errors name the table path.
Resource read(UResourceBundle* bundle, const std::string& where) {
    UErrorCode status = U_ZERO_ERROR;
    switch (ures_getType(bundle)) {
    case URES_STRING: {
        int32_t length = 0;
        const UChar* text = ures_getString(bundle, &length, &status);
        check(status, where);
        return Resource::string(utf8(text, length, where));
    }
    case URES_INT: {
        const int32_t value = ures_getInt(bundle, &status);
        check(status, where);
        return Resource::integer(value);
    }
    case URES_INT_VECTOR: {
        int32_t length = 0;
        const int32_t* values = ures_getIntVector(bundle, &length, &status);
        check(status, where);
        return Resource::intVector(std::vector<int32_t>(values, values + length));
    }
    case URES_BINARY: {
        int32_t length = 0;
        const uint8_t* values = ures_getBinary(bundle, &length, &status);
        check(status, where);
        return Resource::binary(std::vector<uint8_t>(values, values + length));
    }
    case URES_TABLE:
    case URES_ARRAY: {
        const bool isTable = ures_getType(bundle) == URES_TABLE;
        // Members are appended in the order ICU's iterator gives them. Resource::find and member
        // search with lower_bound, so they rely on that order matching std::string order.
        Resource result = isTable ? Resource::emptyTable() : Resource::emptyArray();
        // Rewinds the iterator so the loop sees every item from the first.
        ures_resetIterator(bundle);
        while (ures_hasNext(bundle)) {
            // Passing nullptr makes ICU open a new bundle for each item; Bundle closes it when the
            // loop's pass ends.
            Bundle item(ures_getNextResource(bundle, nullptr, &status));
            check(status, where);
            if (isTable) {
                const std::string key = ures_getKey(item.get());
                result.table.push_back({key, read(item.get(), where + "/" + key)});
            } else {
                result.array.push_back(read(item.get(), where));
            }
        }
        return result;
    }
    // Any type not handled above stops the whole read.
    default:
        throw ZoneDataError(where + ": holds a kind of resource that the update cannot copy");
    }
}

} // namespace

// Reads the bundle straight from the folder, without ICU's fallback to parent locales. The full
// path of the .res file is used in every error message.
Resource readResourceBundle(const std::filesystem::path& folder, const std::string& name) {
    // ICU takes a folder by its absolute path, ended by a slash.
    const std::string path = std::filesystem::absolute(folder).string() + "/";
    const std::string where = path + name + ".res";
    UErrorCode status = U_ZERO_ERROR;
    Bundle bundle(ures_openDirect(path.c_str(), name.c_str(), &status));
    if (U_FAILURE(status))
        throw ZoneDataError(where + ": ICU cannot open it (" + u_errorName(status) + ")");
    return read(bundle.get(), where);
}

} // namespace zov::zones
