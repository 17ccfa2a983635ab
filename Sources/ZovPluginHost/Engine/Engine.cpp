/*
 * Wraps the engine's C API in handles that own what they refer to. String holds one reference to
 * an engine string and Value keeps one value protected from garbage collection. Context owns a
 * global context, and every value its operations throw goes through report() to one installed
 * handler. Native functions are objects of one shared engine class: each one's private data is a
 * heap NativeFunction, which the class's finalizer deletes. callNativeFunction turns C++
 * exceptions into script Errors. The allocator switches are found by symbol name at run time.
 */
#include "Engine.h"

#include "ByteBuffer.h"
#include "Utf.h"

#include <cassert>
#include <cstdint>
#include <dlfcn.h>
#include <exception>
#include <limits>
#include <stdexcept>

namespace zov::engine {

// --- String

namespace {

// The engine's strings hold at most 2^31 - 1 code units; it aborts beyond.
void checkEngineLength(size_t codeUnits) {
    // For example, 2,147,483,647 code units pass and 2,147,483,648 throw here, before the engine
    // can abort on them.
    if (codeUnits > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("Text too long for the script engine");
}

} // namespace

String String::fromUtf16(std::u16string_view text) {
    // The length is checked before the engine sees the text, because the engine aborts instead of
    // failing.
    checkEngineLength(text.size());
    static_assert(sizeof(JSChar) == sizeof(char16_t));
    return String(
        JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(text.data()), text.size()));
}

String String::fromAscii(const char* text) {
    return String(JSStringCreateWithUTF8CString(text));
}

String::String(const String& other) : ref_(JSStringRetain(other.ref_)) {}

// A moved-from string holds null, which is the only case the destructor has to skip.
String::String(String&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}

// Copy-and-swap: the parameter is already a copy or a moved value, and its destructor releases the
// reference this string held before.
String& String::operator=(String other) noexcept {
    std::swap(ref_, other.ref_);
    return *this;
}

String::~String() {
    if (ref_)
        JSStringRelease(ref_);
}

// An empty string gives an empty view without asking the engine for a character pointer.
std::u16string_view String::view() const {
    const size_t length = JSStringGetLength(ref_);
    if (length == 0)
        return {};
    return {reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(ref_)), length};
}

String String::fromUtf8(std::string_view bytes) {
    // ASCII goes in as it stands, and the engine keeps it in one byte a
    // character, so that its JSON parser, its strings and the text written
    // back all take half the memory. Other text is decoded here: the engine's
    // own decoder gives up on ill-formed UTF-8.
    assert(bytes.data()[bytes.size()] == '\0');
    // fromAscii reads a C string up to its terminating NUL, so this path relies on the NUL that
    // the caller must place after the bytes.
    if (isAsciiText(bytes)) {
        // One code unit a byte.
        checkEngineLength(bytes.size());
        return fromAscii(bytes.data());
    }
    // The limit is checked in fromUtf16 against UTF-16 code units, not bytes: three bytes of one
    // BMP character count as one unit.
    return fromUtf16(utf8ToUtf16(bytes));
}

void String::appendUtf8(ByteBuffer& out) const {
    // The engine converts without widening one-byte text to UTF-16 first,
    // but stops at the first unpaired surrogate: its bytes are the whole text
    // only when they hold as many UTF-16 code units as the string.
    const size_t start = out.size();
    // The engine's maximum size and its written count both include the terminating NUL, hence the
    // subtraction of 1 below.
    const size_t room = JSStringGetMaximumUTF8CStringSize(ref_);
    out.resize(start + room);
    const size_t written = JSStringGetUTF8CString(ref_, out.data() + start, room) - 1;
    // Drops the unused part of the room, keeping only the bytes the engine wrote.
    out.resize(start + written);
    // For example, "é" is one UTF-16 unit and comes back as two bytes that decode to one unit, so
    // the result is kept. A string with an unpaired surrogate at unit 3 of 5 comes back with only
    // 3 units' worth of bytes and fails this comparison.
    if (utf16Length(std::string_view(out.data() + start, written)) == JSStringGetLength(ref_))
        return;
    // Discards the partial output and writes the whole text again with the runner's own encoder,
    // which gives U+FFFD for unpaired surrogates.
    out.resize(start);
    zov::appendUtf8(out, view());
}

// --- Value

Value::Value(JSContextRef context, JSValueRef value)
    : context_(JSContextGetGlobalContext(context)), value_(value) {
    // Each handle protects the value once and unprotects it once in its destructor. The global
    // context is stored so that a handle made from a callback's context can still unprotect later.
    JSValueProtect(context_, value_);
}

Value::Value(const Value& other) : Value(other.context_, other.value_) {}

// The new value is protected before the old one is unprotected, so self-assignment never drops the
// value's last protection.
Value& Value::operator=(const Value& other) {
    JSValueProtect(other.context_, other.value_);
    JSValueUnprotect(context_, value_);
    context_ = other.context_;
    value_ = other.value_;
    return *this;
}

Value::~Value() {
    JSValueUnprotect(context_, value_);
}

// --- Native functions

namespace {

JSValueRef makeError(JSContextRef context, const char* text) {
    String message = String::fromAscii(text);
    JSValueRef messageValue = JSValueMakeString(context, message.ref());
    return JSObjectMakeError(context, 1, &messageValue, nullptr);
}

JSValueRef callNativeFunction(JSContextRef context, JSObjectRef function, JSObjectRef,
                              size_t argumentCount, const JSValueRef arguments[],
                              JSValueRef* exception) {
    // The private data is the NativeFunction that setGlobal allocated for this object.
    const auto& native = *static_cast<Context::NativeFunction*>(JSObjectGetPrivate(function));
    try {
        // A missing or undefined argument counts as the empty text; an argument
        // whose conversion throws hands that exception back to the script.
        if (argumentCount == 0 || JSValueIsUndefined(context, arguments[0]))
            return JSValueMakeString(context, native(String::fromAscii("")).ref());
        // When the conversion throws, the engine returns null and sets *exception. Returning null
        // with it set throws that value in the script.
        JSStringRef argument = JSValueToStringCopy(context, arguments[0], exception);
        if (!argument)
            return nullptr;
        // adopt takes over the copy's reference, so it is released when the String is destroyed.
        return JSValueMakeString(context, native(String::adopt(argument)).ref());
    } catch (const std::exception& failure) {
        // C++ exceptions must not unwind through the engine's frames: the
        // script gets an Error instead.
        *exception = makeError(context, failure.what());
        return nullptr;
    }
}

void finalizeNativeFunction(JSObjectRef function) {
    // Runs when the engine collects the function object. This is the only place the NativeFunction
    // allocated in setGlobal is freed.
    delete static_cast<Context::NativeFunction*>(JSObjectGetPrivate(function));
}

JSClassRef nativeFunctionClass() {
    // The class is created once, on the first call, and shared by every context. It is never
    // released.
    static const JSClassRef theClass = [] {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = "Function";
        definition.callAsFunction = callNativeFunction;
        definition.finalize = finalizeNativeFunction;
        return JSClassCreate(&definition);
    }();
    return theClass;
}

JSObjectRef globalObject(JSContextRef context) {
    return JSContextGetGlobalObject(context);
}

// A property that the runner's own code reads from a value that no script has
// touched: its lookup cannot throw.
JSValueRef builtIn(JSContextRef context, JSValueRef object, const char* name) {
    String key = String::fromAscii(name);
    // Without an exception pointer, a value that cannot become an object simply gives null.
    JSObjectRef target = JSValueToObject(context, object, nullptr);
    return target ? JSObjectGetProperty(context, target, key.ref(), nullptr) : nullptr;
}

} // namespace

// --- Context

std::unique_ptr<Context> Context::create() {
    JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
    if (!context)
        return nullptr;
    return std::unique_ptr<Context>(new Context(context));
}

std::unique_ptr<Context> Context::createSibling() const {
    JSGlobalContextRef context = JSGlobalContextCreateInGroup(JSContextGetGroup(context_), nullptr);
    if (!context)
        return nullptr;
    return std::unique_ptr<Context>(new Context(context));
}

Context::Context(JSGlobalContextRef context) : context_(context) {}

Context::~Context() {
    JSGlobalContextRelease(context_);
}

// Example: the handler calls toString on the thrown value, and that throws again, which calls
// report one level deeper. Once 8 reports are nested, further ones return at once.
void Context::report(JSValueRef exception) {
    if (!exceptionHandler_ || reportDepth_ >= maxNestedReports)
        return;
    // Protects the thrown value for as long as the handler may use it.
    const Value thrown(context_, exception);
    ++reportDepth_;
    try {
        exceptionHandler_(*this, &thrown);
    } catch (...) {
        // Keeps the depth balanced when the handler throws, so later reports are not dropped.
        --reportDepth_;
        throw;
    }
    --reportDepth_;
}

// A thrown value takes precedence over any result. A null result without an exception gives none
// without reporting anything.
std::optional<Value> Context::valueOrReport(JSValueRef result, JSValueRef exception) {
    if (exception) {
        report(exception);
        return std::nullopt;
    }
    if (!result)
        return std::nullopt;
    return Value(context_, result);
}

std::optional<Value> Context::evaluate(const String& script) {
    JSValueRef exception = nullptr;
    JSValueRef result = JSEvaluateScript(context_, script.ref(), nullptr, nullptr, 1, &exception);
    return valueOrReport(result, exception);
}

void Context::setExceptionHandler(ExceptionHandler handler) {
    exceptionHandler_ = std::move(handler);
}

void Context::setGlobal(const char* name, const Value& value) {
    String key = String::fromAscii(name);
    JSValueRef exception = nullptr;
    JSObjectSetProperty(context_, globalObject(context_), key.ref(), value.ref(),
                        kJSPropertyAttributeNone, &exception);
    if (exception)
        report(exception);
}

void Context::setGlobal(const char* name, const String& text) {
    setGlobal(name, Value(context_, JSValueMakeString(context_, text.ref())));
}

void Context::setGlobal(const char* name, NativeFunction function) {
    // The new NativeFunction belongs to the object from here on; the class's finalizer deletes it.
    JSObjectRef object =
        JSObjectMake(context_, nativeFunctionClass(), new NativeFunction(std::move(function)));
    // Give it the methods of ordinary functions (call, apply, bind).
    JSValueRef functionConstructor = builtIn(context_, globalObject(context_), "Function");
    // When Function.prototype cannot be read, the object keeps the prototype its class gave it.
    if (JSValueRef prototype = builtIn(context_, functionConstructor, "prototype"))
        JSObjectSetPrototype(context_, object, prototype);
    setGlobal(name, Value(context_, object));
}

std::optional<String> Context::toString(const Value& value) {
    JSValueRef exception = nullptr;
    JSStringRef text = JSValueToStringCopy(context_, value.ref(), &exception);
    if (exception) {
        report(exception);
        return std::nullopt;
    }
    if (!text)
        return std::nullopt;
    return String::adopt(text);
}

std::optional<Value> Context::property(const Value& value, const char* name) {
    // null and undefined have no properties; asking would only raise a
    // TypeError about the question itself.
    if (JSValueIsNull(context_, value.ref()) || JSValueIsUndefined(context_, value.ref()))
        return std::nullopt;
    JSValueRef exception = nullptr;
    // When the conversion fails, the object is null, the lookup is skipped, and valueOrReport
    // reports the exception.
    JSObjectRef object = JSValueToObject(context_, value.ref(), &exception);
    JSValueRef result = nullptr;
    if (object) {
        String key = String::fromAscii(name);
        result = JSObjectGetProperty(context_, object, key.ref(), &exception);
    }
    return valueOrReport(result, exception);
}

std::optional<Dictionary> Context::toDictionary(const Value& value) {
    if (!JSValueIsObject(context_, value.ref()))
        return std::nullopt;
    JSObjectRef object = JSValueToObject(context_, value.ref(), nullptr);
    // The name array holds its own references to the names and is released on every return path.
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(context_, object);
    const size_t count = JSPropertyNameArrayGetCount(names);
    Dictionary dictionary;
    dictionary.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
        JSValueRef exception = nullptr;
        JSValueRef member = JSObjectGetProperty(context_, object, name, &exception);
        if (exception) {
            JSPropertyNameArrayRelease(names);
            report(exception);
            return std::nullopt;
        }
        // The name is retained because releasing the name array releases the array's reference to
        // it.
        dictionary.emplace_back(String::adopt(JSStringRetain(name)), Value(context_, member));
    }
    JSPropertyNameArrayRelease(names);
    return dictionary;
}

bool Context::hasProperty(const Value& object, const char* name) {
    // Values that cannot become objects, such as null and undefined, give false instead of
    // throwing.
    JSObjectRef target = JSValueToObject(context_, object.ref(), nullptr);
    String key = String::fromAscii(name);
    return target && JSObjectHasProperty(context_, target, key.ref());
}

bool Context::isString(const Value& value) const {
    return JSValueIsString(context_, value.ref());
}

bool Context::isObject(const Value& value) const {
    return JSValueIsObject(context_, value.ref());
}

bool Context::isArray(const Value& value) const {
    return JSValueIsArray(context_, value.ref());
}

Value Context::emptyObject() {
    return Value(context_, JSObjectMake(context_, nullptr, nullptr));
}

std::variant<Value, String> Context::parseJson(const String& text) {
    // JSON.parse is looked up at each call through builtIn, whose lookups pass no exception
    // pointer, so nothing here reaches report().
    JSValueRef json = builtIn(context_, globalObject(context_), "JSON");
    JSValueRef parse = builtIn(context_, json, "parse");
    JSValueRef argument = JSValueMakeString(context_, text.ref());
    JSValueRef exception = nullptr;
    JSValueRef result =
        JSObjectCallAsFunction(context_, JSValueToObject(context_, parse, nullptr),
                               JSValueToObject(context_, json, nullptr), 1, &argument, &exception);
    if (!exception)
        return Value(context_, result);
    // The SyntaxError's message is the parser's description of the fault.
    if (JSValueRef message = builtIn(context_, exception, "message")) {
        // Falls through to the fixed text when the message is missing or cannot be converted to a
        // string.
        if (JSStringRef description = JSValueToStringCopy(context_, message, nullptr))
            return String::adopt(description);
    }
    return String::fromAscii("The request line is not valid JSON");
}

void Context::replaceMethod(const char* objectName, const char* name,
                            JSObjectCallAsFunctionCallback function) {
    const String methodName = String::fromAscii(name);
    JSObjectRef method = JSObjectMakeFunctionWithCallback(context_, methodName.ref(), function);
    // When the named global is not an object, the new function is never stored and nothing
    // changes.
    JSObjectRef object =
        JSValueToObject(context_, builtIn(context_, globalObject(context_), objectName), nullptr);
    if (object)
        JSObjectSetProperty(context_, object, methodName.ref(), method,
                            kJSPropertyAttributeDontEnum, nullptr);
}

namespace {

// One of the allocator's switches, where the engine exports it.
void callAllocatorSwitch(const char* name) {
    // RTLD_DEFAULT searches every symbol already loaded into the process; a missing name calls
    // nothing.
    if (void* found = ::dlsym(RTLD_DEFAULT, name))
        reinterpret_cast<void (*)()>(found)();
}

} // namespace

bool suspendAllocatorThread() {
    // The switch is used only when the resume symbol exists, so the thread is never stopped
    // without a way to restart it.
    if (!::dlsym(RTLD_DEFAULT, "pas_scavenger_resume"))
        return false; // suspended for ever otherwise
    callAllocatorSwitch("pas_scavenger_suspend");
    // True only when the suspend symbol was found, and therefore called above.
    return ::dlsym(RTLD_DEFAULT, "pas_scavenger_suspend") != nullptr;
}

void resumeAllocatorThread() {
    // Does nothing where the engine does not export the switch.
    callAllocatorSwitch("pas_scavenger_resume");
}

} // namespace zov::engine
