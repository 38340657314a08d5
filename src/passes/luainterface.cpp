#include "passes/luainterface.h"

#include "platform/fstream.h"
#include "platform/log.h"
#include "platform/renderio.h"
#include "platform/vec.h"
#include "platform/vecops.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace zr {

// What the state's allocator, hook and type tests share. It is the
// allocator's user data, so any coroutine of the state reaches it without
// touching the stack.
struct LuaStateHost {
    LuaMemoryBudget* budget = nullptr;
    std::unique_ptr<LuaMemoryBudget> ownBudget;
    std::atomic<RenderIOInterface*> abortInterface{nullptr};
    // Set by the hook when it ends a script; read on the state's own thread.
    bool interrupted = false;
    // The "vec3" metatable, to tell vec3 userdata from any other.
    const void* vec3Meta = nullptr;
    // Set when the system allocator, not the states' budget, refused a
    // block; read and cleared on the state's own thread.
    bool systemOutOfMemory = false;
};

namespace {

// Private registry keys: their addresses are light userdata no script can
// form.
char chunkKey;
char resultKey;
char stateKey;
char vec3Key;

const char* const REFUSAL = "binary chunks are not accepted";

LuaStateHost* hostOf(lua_State* L)
{
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return static_cast<LuaStateHost*>(ud);
}

// A C function of the program as a script calls it. The Lua library is
// built as C++ and its protected calls catch every exception: memory the
// function could not get (std::bad_alloc) would end the script as an error
// of its own ("error object is not a string"). It marks the state's memory
// run out instead, so that the run ends as out of memory once the call
// returns to protect().
int guardedCall(lua_State* L)
{
    const auto function = reinterpret_cast<lua_CFunction>(lua_touserdata(L, lua_upvalueindex(1)));
    try {
        return function(L);
    } catch (const std::bad_alloc&) {
        hostOf(L)->systemOutOfMemory = true;
    }
    lua_pushliteral(L, "not enough memory");
    return lua_error(L);
}

// Pushes `function` to be called through guardedCall.
void pushGuarded(lua_State* L, lua_CFunction function)
{
    lua_pushlightuserdata(L, reinterpret_cast<void*>(function));
    lua_pushcclosure(L, guardedCall, 1);
}

// lua_register through guardedCall.
void registerGuarded(lua_State* L, const char* name, lua_CFunction function)
{
    pushGuarded(L, function);
    lua_setglobal(L, name);
}

// Refuses to grow beyond the budget; shrinking and freeing always succeed,
// as Lua requires.
void* allocate(void* ud, void* block, size_t oldSize, size_t newSize)
{
    LuaMemoryBudget& budget = *static_cast<LuaStateHost*>(ud)->budget;
    if (newSize == 0) {
        std::free(block);
        budget.used.fetch_sub(oldSize, std::memory_order_relaxed);
        return nullptr;
    }
    if (newSize <= oldSize) {
        void* smaller = std::realloc(block, newSize);
        if (!smaller) {
            return block;
        }
        budget.used.fetch_sub(oldSize - newSize, std::memory_order_relaxed);
        return smaller;
    }
    const size_t growth = newSize - oldSize;
    const size_t now = budget.used.fetch_add(growth, std::memory_order_relaxed) + growth;
    if (now > budget.limit) {
        budget.used.fetch_sub(growth, std::memory_order_relaxed);
        return nullptr;
    }
    size_t peak = budget.peak.load(std::memory_order_relaxed);
    while (now > peak && !budget.peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    void* larger = std::realloc(block, newSize);
    if (!larger) {
        budget.used.fetch_sub(growth, std::memory_order_relaxed);
        static_cast<LuaStateHost*>(ud)->systemOutOfMemory = true;
    }
    return larger;
}

// Every HOOK_INSTRUCTIONS instructions, and at every instruction once it
// fired, so that a script catching the error with pcall is ended too.
void abortHook(lua_State* L, lua_Debug*)
{
    LuaStateHost* host = hostOf(L);
    RenderIOInterface* io = host->abortInterface.load(std::memory_order_acquire);
    if (!host->interrupted && !(io && io->isAborted())) {
        return;
    }
    host->interrupted = true;
    lua_sethook(L, abortHook, LUA_MASKCOUNT, 1);
    lua_pushliteral(L, "interrupted by abort");
    lua_error(L);
}

// The script file through the platform's streams; false when it cannot be
// read or is larger than the limit.
bool readScriptFile(const char* path, std::string& out)
{
    out.clear();
    ifstream in(path, true);
    if (!in.is_open()) {
        return false;
    }
    char block[65536];
    while (in) {
        in.read(block, sizeof block);
        const std::streamsize n = in.gcount();
        if (n <= 0) {
            break;
        }
        if (out.size() + size_t(n) > LuaInterface::MAX_SCRIPT_BYTES) {
            return false;
        }
        out.append(block, size_t(n));
    }
    return !in.bad();
}

// A first line starting with '#' is dropped but its newline kept, so line
// numbers stay right.
size_t commentLineLength(const std::string& source)
{
    if (source.empty() || source[0] != '#') {
        return 0;
    }
    const size_t end = source.find('\n');
    return end == std::string::npos ? source.size() : end;
}

// Hands lua_load a buffer, or the pieces of a reader function at stack
// position `function` (anchored at function + 2), and refuses a chunk whose
// first byte is 27: precompiled chunks are not checked by Lua 5.1 and can
// corrupt memory.
struct ChunkReader {
    const char* data = nullptr;
    size_t size = 0;
    int function = 0;
    bool afterComment = false;
    bool done = false;
    bool first = true;
    bool refused = false;
};

const char* readChunk(lua_State* L, void* ud, size_t* size)
{
    ChunkReader& r = *static_cast<ChunkReader*>(ud);
    *size = 0;
    if (r.done) {
        return nullptr;
    }
    const char* piece = nullptr;
    size_t n = 0;
    if (r.function) {
        luaL_checkstack(L, 2, "too many nested functions");
        lua_pushvalue(L, r.function);
        lua_call(L, 0, 1);
        if (lua_isnil(L, -1)) {
            r.done = true;
            return nullptr;
        }
        if (!lua_isstring(L, -1)) {
            luaL_error(L, "reader function must return a string");
        }
        lua_replace(L, r.function + 2);
        piece = lua_tolstring(L, r.function + 2, &n);
    } else {
        r.done = true;
        piece = r.data;
        n = r.size;
    }
    if (r.first && n > 0) {
        r.first = false;
        // After a dropped comment line the chunk starts with its newline.
        const size_t at = r.afterComment && piece[0] == '\n' ? 1 : 0;
        if (at < n && static_cast<unsigned char>(piece[at]) == 27) {
            r.refused = true;
            r.done = true;
            return nullptr;
        }
    }
    *size = n;
    return piece;
}

// Every chunk of a state compiles here. A refused chunk leaves
// `prefix` + the refusal on the stack with a syntax error's status.
int loadChecked(lua_State* L, ChunkReader& reader, const char* chunkName, const char* prefix)
{
    const int status = lua_load(L, readChunk, &reader, chunkName);
    if (!reader.refused) {
        return status;
    }
    lua_pop(L, 1);
    lua_pushfstring(L, "%s%s", prefix, REFUSAL);
    return LUA_ERRSYNTAX;
}

// load's and loadfile's results: the function, or nil and the message.
int loadResult(lua_State* L, int status)
{
    if (status == 0) {
        return 1;
    }
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

int loadFileChunk(lua_State* L, const char* name)
{
    int status = LUA_ERRFILE;
    {
        std::string source;
        if (readScriptFile(name, source)) {
            const size_t skip = commentLineLength(source);
            ChunkReader reader;
            reader.data = source.data() + skip;
            reader.size = source.size() - skip;
            reader.afterComment = skip > 0;
            const std::string chunkName = std::string("@") + name;
            status = loadChecked(L, reader, chunkName.c_str(), "");
            if (status == 0 || status == LUA_ERRSYNTAX) {
                return status;
            }
            lua_pop(L, 1);
        }
    }
    lua_pushfstring(L, "cannot open %s", name);
    return LUA_ERRFILE;
}

// The base library's loaders, compiling only through loadChecked. A file
// name is required: reading standard input would wait for ever.
int checkedLoad(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    const char* chunkName = luaL_optstring(L, 2, "=(load)");
    lua_settop(L, 3);
    ChunkReader reader;
    reader.function = 1;
    return loadResult(L, loadChecked(L, reader, chunkName, ""));
}

int checkedLoadString(lua_State* L)
{
    size_t size = 0;
    const char* source = luaL_checklstring(L, 1, &size);
    const char* chunkName = luaL_optstring(L, 2, source);
    ChunkReader reader;
    reader.data = source;
    reader.size = size;
    return loadResult(L, loadChecked(L, reader, chunkName, ""));
}

int checkedLoadFile(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    return loadResult(L, loadFileChunk(L, name));
}

int checkedDoFile(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    const int base = lua_gettop(L);
    if (loadFileChunk(L, name) != 0) {
        lua_error(L);
    }
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - base;
}

// newproxy, whose proxies get a metatable scripts cannot reach: a __gc
// metamethod would run with the abort hook off, so an endless one could not
// be stopped, not even by closing the state.
int guardedNewProxy(lua_State* L)
{
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    if (lua_getmetatable(L, -1)) {
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "__metatable");
        lua_pop(L, 1);
    }
    return 1;
}

// The C function lua_cpcall runs: calls the body whose address it got.
template <typename Body>
int runBody(lua_State* L)
{
    Body* body = static_cast<Body*>(lua_touserdata(L, 1));
    lua_pop(L, 1);
    (*body)(L);
    return 0;
}

void setRegistrySlot(lua_State* L, void* key)
{
    lua_pushlightuserdata(L, key);
    lua_insert(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void getRegistrySlot(lua_State* L, void* key)
{
    lua_pushlightuserdata(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// The error object as text without allocating: numbers are formatted here.
std::string errorText(lua_State* L)
{
    if (lua_type(L, -1) == LUA_TSTRING) {
        return lua_tostring(L, -1);
    }
    if (lua_type(L, -1) == LUA_TNUMBER) {
        char text[64];
        std::snprintf(text, sizeof text, LUA_NUMBER_FMT, lua_tonumber(L, -1));
        return text;
    }
    return "(error object is not a string)";
}

// Vector helpers: three floats read and written in single precision.
Vec3<float> vecOf(const float* v) { return Vec3<float>(v[0], v[1], v[2]); }

int pushVec(lua_State* L, const Vec3<float>& v)
{
    pushVec3(L, v.x, v.y, v.z);
    return 1;
}

float numberAt(lua_State* L, int index) { return float(lua_tonumber(L, index)); }

enum class Form { None, Vector, ScalarRight, ScalarLeft };

// The form of a binary operation, chosen by its first operand.
Form binaryForm(lua_State* L, const float*& a, const float*& b, float& s)
{
    if ((a = toVec3(L, 1))) {
        if (lua_isnumber(L, 2)) {
            s = numberAt(L, 2);
            return Form::ScalarRight;
        }
        return (b = toVec3(L, 2)) ? Form::Vector : Form::None;
    }
    if (lua_isnumber(L, 1) && (b = toVec3(L, 2))) {
        s = numberAt(L, 1);
        return Form::ScalarLeft;
    }
    return Form::None;
}

template <typename Op>
int binary(lua_State* L, Op op)
{
    const float* a = nullptr;
    const float* b = nullptr;
    float s = 0.0f;
    switch (binaryForm(L, a, b, s)) {
    case Form::Vector:
        pushVec3(L, op(a[0], b[0]), op(a[1], b[1]), op(a[2], b[2]));
        return 1;
    case Form::ScalarRight:
        pushVec3(L, op(a[0], s), op(a[1], s), op(a[2], s));
        return 1;
    case Form::ScalarLeft:
        pushVec3(L, op(s, b[0]), op(s, b[1]), op(s, b[2]));
        return 1;
    default:
        return 0;
    }
}

int vec3New(lua_State* L)
{
    pushVec3(L, numberAt(L, 1), numberAt(L, 2), numberAt(L, 3));
    return 1;
}

int add3(lua_State* L)
{
    return binary(L, [](float x, float y) { return x + y; });
}

int sub3(lua_State* L)
{
    return binary(L, [](float x, float y) { return x - y; });
}

int mul3(lua_State* L)
{
    return binary(L, [](float x, float y) { return x * y; });
}

int div3(lua_State* L)
{
    const float* a = toVec3(L, 1);
    if (!a || !lua_isnumber(L, 2)) {
        return 0;
    }
    const float r = 1.0f / numberAt(L, 2);
    pushVec3(L, a[0] * r, a[1] * r, a[2] * r);
    return 1;
}

int neg3(lua_State* L)
{
    const float* a = toVec3(L, 1);
    if (!a) {
        return 0;
    }
    pushVec3(L, 0.0f - a[0], 0.0f - a[1], 0.0f - a[2]);
    return 1;
}

int dot3(lua_State* L)
{
    const float* a = toVec3(L, 1);
    const float* b = toVec3(L, 2);
    if (!a || !b) {
        return 0;
    }
    lua_pushnumber(L, vecops::dot(vecOf(a), vecOf(b)));
    return 1;
}

int cross3(lua_State* L)
{
    const float* a = toVec3(L, 1);
    const float* b = toVec3(L, 2);
    if (!a || !b) {
        return 0;
    }
    return pushVec(L, vecops::cross(vecOf(a), vecOf(b)));
}

int length(lua_State* L)
{
    const float* a = toVec3(L, 1);
    if (!a) {
        return 0;
    }
    lua_pushnumber(L, std::sqrt(vecops::lengthSquared(vecOf(a))));
    return 1;
}

int normalize(lua_State* L)
{
    const float* a = toVec3(L, 1);
    return a ? pushVec(L, vecops::normalized(vecOf(a))) : 0;
}

// The mirror direction of an incident vector pointing away from the surface.
int reflect(lua_State* L)
{
    const float* i = toVec3(L, 1);
    const float* n = toVec3(L, 2);
    if (!i || !n) {
        return 0;
    }
    const Vec3<float> I = vecOf(i);
    const Vec3<float> N = vecOf(n);
    const float d = vecops::dot(N, I);
    return pushVec(L, vecops::neg(vecops::normalized(vecops::sub(I, vecops::mul(N, 2.0f * d)))));
}

// Total internal reflection gives the mirror direction, not negated.
int refract(lua_State* L)
{
    const float* i = toVec3(L, 1);
    const float* n = toVec3(L, 2);
    if (!i || !n || !lua_isnumber(L, 3) || !lua_isnumber(L, 4)) {
        return 0;
    }
    const Vec3<float> I = vecOf(i);
    const Vec3<float> N = vecOf(n);
    const float eta = numberAt(L, 3) / numberAt(L, 4);
    const float c = vecops::dot(N, I);
    const float k = 1.0f - eta * eta * (1.0f - c * c);
    if (k < 0.0f) {
        return pushVec(L, vecops::normalized(vecops::sub(I, vecops::mul(N, 2.0f * c))));
    }
    const Vec3<float> t = vecops::sub(vecops::mul(vecops::sub(I, vecops::mul(N, c)), eta), vecops::mul(N, std::sqrt(k)));
    return pushVec(L, vecops::normalized(t));
}

int smoothstep(lua_State* L)
{
    const float a = numberAt(L, 1), b = numberAt(L, 2), x = numberAt(L, 3);
    float value;
    if (a > x) {
        value = 0.0f;
    } else if (x > b) {
        value = 1.0f;
    } else {
        const float t = (x - a) / (b - a);
        value = t * t * (3.0f - 2.0f * t);
    }
    lua_pushnumber(L, value);
    return 1;
}

int step(lua_State* L)
{
    const float a = numberAt(L, 1), b = numberAt(L, 2), x = numberAt(L, 3);
    lua_pushnumber(L, a > x ? 0.0f : x > b ? 1.0f : (x - a) / (b - a));
    return 1;
}

template <int Component>
int component(lua_State* L)
{
    const float* a = toVec3(L, 1);
    if (!a) {
        return 0;
    }
    lua_pushnumber(L, a[Component]);
    return 1;
}

// v[k] for k 1 to 3; v.x and other non-number keys give nothing.
float* componentSlot(lua_State* L)
{
    float* v = toVec3(L, 1);
    if (!v || !lua_isnumber(L, 2)) {
        return nullptr;
    }
    const int32_t k = luaIndex(lua_tonumber(L, 2));
    if (k < 1 || k > 3) {
        logMessage(LOG_ERROR, 3, "vec3: index out of range [1,3]");
        return nullptr;
    }
    return v + (k - 1);
}

int readComponent(lua_State* L)
{
    const float* slot = componentSlot(L);
    if (!slot) {
        return 0;
    }
    lua_pushnumber(L, *slot);
    return 1;
}

int writeComponent(lua_State* L)
{
    float* slot = componentSlot(L);
    if (slot) {
        *slot = numberAt(L, 3);
    }
    return 0;
}

} // namespace

void printLuaLine(const std::string& text)
{
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

int32_t luaIndex(double value)
{
    if (!(value == value)) {
        return 0;
    }
    if (value >= 2147483647.0) {
        return INT32_MAX;
    }
    if (value <= -2147483648.0) {
        return INT32_MIN;
    }
    return int32_t(value);
}

void pushVec3(lua_State* L, float x, float y, float z)
{
    float* v = static_cast<float*>(lua_newuserdata(L, 3 * sizeof(float)));
    v[0] = x;
    v[1] = y;
    v[2] = z;
    getRegistrySlot(L, &vec3Key);
    lua_setmetatable(L, -2);
}

void pushFloatTable(lua_State* L, const std::vector<float>& values)
{
    lua_createtable(L, int(values.size()), 0);
    for (size_t i = 0; i < values.size(); ++i) {
        lua_pushnumber(L, values[i]);
        lua_rawseti(L, -2, int(i + 1));
    }
}

float* toVec3(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) != 3 * sizeof(float)) {
        return nullptr;
    }
    if (!lua_getmetatable(L, index)) {
        return nullptr;
    }
    const void* metatable = lua_topointer(L, -1);
    lua_pop(L, 1);
    if (metatable != hostOf(L)->vec3Meta) {
        return nullptr;
    }
    return static_cast<float*>(lua_touserdata(L, index));
}

template <typename Body>
int LuaInterface::protect(Body& body)
{
    host->systemOutOfMemory = false;
    const int status = lua_cpcall(state, &runBody<Body>, &body);
    if (host->systemOutOfMemory) {
        // The machine's memory ran out, not the scripts' share, here or in
        // a call the body protected itself: the run ends as out of memory,
        // as it would outside Lua.
        lua_settop(state, 0);
        throw std::bad_alloc();
    }
    return status;
}

LuaInterface::LuaInterface(LuaMemoryBudget* budget, RenderIOInterface* abortInterface)
    : host(new LuaStateHost), scratch(size_t(MAX_ARRAY_KEY), 0.0f)
{
    if (!budget) {
        host->ownBudget.reset(new LuaMemoryBudget());
        budget = host->ownBudget.get();
    }
    host->budget = budget;
    host->abortInterface.store(abortInterface);
    state = lua_newstate(allocate, host);
    if (!state) {
        if (host->systemOutOfMemory) {
            delete host;
            throw std::bad_alloc();
        }
        return;
    }
    // Before any script code can run.
    lua_sethook(state, abortHook, LUA_MASKCOUNT, HOOK_INSTRUCTIONS);
    auto open = [](lua_State* L) {
        lua_pushcfunction(L, luaopen_base);
        lua_pushstring(L, "base");
        lua_call(L, 1, 0);
        lua_pushcfunction(L, luaopen_math);
        lua_pushstring(L, "math");
        lua_call(L, 1, 0);
        registerGuarded(L, "load", checkedLoad);
        registerGuarded(L, "loadstring", checkedLoadString);
        registerGuarded(L, "loadfile", checkedLoadFile);
        registerGuarded(L, "dofile", checkedDoFile);
        lua_getglobal(L, "newproxy");
        lua_pushcclosure(L, guardedNewProxy, 1);
        lua_setglobal(L, "newproxy");
        // The slots exist from the start, so that later stores never grow
        // the registry.
        for (char* key : {&chunkKey, &resultKey, &stateKey}) {
            lua_pushboolean(L, 0);
            setRegistrySlot(L, key);
        }
        lua_settop(L, 0);
    };
    try {
        if (protect(open) != 0) {
            lua_close(state);
            state = nullptr;
        }
    } catch (const std::bad_alloc&) {
        lua_close(state);
        delete host;
        throw;
    }
}

LuaInterface::~LuaInterface()
{
    if (state) {
        lua_close(state);
    }
    delete host;
}

void LuaInterface::reportStatus(int status, bool popError)
{
    // Memory the system refused ends the run with a line of its own.
    if (!host->interrupted && !host->systemOutOfMemory) {
        switch (status) {
        case LUA_ERRRUN:
            printLuaLine("LUA error running function: " + errorText(state));
            break;
        case LUA_ERRERR:
            printLuaLine("LUA error while running error handler");
            break;
        case LUA_ERRMEM:
            printLuaLine("LUA memory allocation error");
            break;
        default:
            break;
        }
    }
    if (popError) {
        lua_pop(state, 1);
    }
}

bool LuaInterface::loadScript(const std::string& path)
{
    if (!state) {
        return false;
    }
    lua_settop(state, 0);
    host->interrupted = false;
    std::string source;
    const bool readable = readScriptFile(path.c_str(), source);
    const size_t skip = commentLineLength(source);
    const std::string chunkName = "@" + path;
    const std::string prefix = path + ": ";
    int status = LUA_ERRFILE;
    auto load = [&](lua_State* L) {
        if (readable) {
            ChunkReader reader;
            reader.data = source.data() + skip;
            reader.size = source.size() - skip;
            reader.afterComment = skip > 0;
            status = loadChecked(L, reader, chunkName.c_str(), prefix.c_str());
        } else {
            lua_pushfstring(L, "cannot open %s", path.c_str());
        }
        setRegistrySlot(L, &chunkKey);
    };
    const int protectedStatus = protect(load);
    if (protectedStatus != 0) {
        // The error object stays where the chunk would be.
        status = protectedStatus;
    } else {
        getRegistrySlot(state, &chunkKey);
    }
    switch (status) {
    case 0:
        return true;
    case LUA_ERRSYNTAX:
        printLuaLine("LUA syntax error in file " + errorText(state));
        break;
    case LUA_ERRFILE:
        printLuaLine("LUA cannot open file for reading " + path);
        break;
    case LUA_ERRMEM:
        printLuaLine("LUA memory allocation error");
        break;
    default:
        break;
    }
    return false;
}

bool LuaInterface::rerunChunkAndLookUp(const std::string& name, bool call, bool wantResult)
{
    resultPending = false;
    raised = false;
    callError.clear();
    if (!state) {
        arguments.clear();
        return false;
    }
    host->interrupted = false;
    lua_sethook(state, abortHook, LUA_MASKCOUNT, HOOK_INSTRUCTIONS);
    bool found = false;
    bool succeeded = false;
    auto run = [&](lua_State* L) {
        lua_pushboolean(L, 0);
        setRegistrySlot(L, &resultKey);
        getRegistrySlot(L, &chunkKey);
        int status = lua_pcall(L, 0, 0, 0);
        if (status != 0) {
            reportStatus(status, true);
        }
        // May raise through a metatable of the globals: ends this body.
        lua_getfield(L, LUA_GLOBALSINDEX, name.c_str());
        found = lua_isfunction(L, -1);
        if (!found || !call) {
            lua_pop(L, 1);
            return;
        }
        luaL_checkstack(L, int(arguments.size()) + 1, "too many arguments");
        for (float value : arguments) {
            lua_pushnumber(L, value);
        }
        status = lua_pcall(L, int(arguments.size()), wantResult ? 1 : 0, 0);
        if (status != 0) {
            raised = true;
            callError = errorText(L);
            reportStatus(status, true);
            return;
        }
        succeeded = true;
        if (wantResult) {
            setRegistrySlot(L, &resultKey);
        }
    };
    const int status = protect(run);
    arguments.clear();
    if (status != 0) {
        // A failure of the look-up itself (a raising globals table, memory)
        // is an error too, not a missing function.
        if (call) {
            raised = true;
            callError = errorText(state);
        }
        reportStatus(status, true);
        return false;
    }
    if (!call) {
        return found;
    }
    resultPending = succeeded && wantResult;
    return succeeded;
}

bool LuaInterface::callFunction(const std::string& name, bool wantResult)
{
    return rerunChunkAndLookUp(name, true, wantResult);
}

bool LuaInterface::hasFunction(const std::string& name)
{
    return rerunChunkAndLookUp(name, false, false);
}

bool LuaInterface::readFloatArray(std::vector<float>& out, std::string& error)
{
    error.clear();
    out.clear();
    if (!state || !resultPending) {
        error = "Returned value not table";
        return false;
    }
    resultPending = false;
    const char* failure = nullptr;
    int32_t maxKey = 0;
    bool nonPositive = false;
    auto read = [&](lua_State* L) {
        getRegistrySlot(L, &resultKey);
        lua_pushboolean(L, 0);
        setRegistrySlot(L, &resultKey);
        if (!lua_istable(L, -1)) {
            failure = "Returned value not table";
            return;
        }
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            if (!lua_isnumber(L, -2)) {
                failure = "Table key not integer number";
                return;
            }
            const int32_t key = luaIndex(lua_tonumber(L, -2));
            if (key > MAX_ARRAY_KEY) {
                failure = "Table key above 1024";
                return;
            }
            if (!lua_isnumber(L, -1)) {
                failure = "Table value not number";
                return;
            }
            if (key < 1) {
                nonPositive = true;
            } else {
                scratch[size_t(key - 1)] = float(lua_tonumber(L, -1));
                maxKey = std::max(maxKey, key);
            }
            lua_pop(L, 1);
        }
    };
    const int status = protect(read);
    if (status != 0) {
        reportStatus(status, true);
        if (!failure) {
            failure = "Returned value not table";
        }
    }
    if (!failure) {
        if (maxKey < 1) {
            failure = "Table empty or bad keys (must not be zero or negative)";
        } else if (nonPositive) {
            failure = "Table key zero or negative";
        } else {
            out.assign(scratch.begin(), scratch.begin() + maxKey);
        }
    }
    std::fill(scratch.begin(), scratch.begin() + maxKey, 0.0f);
    if (failure) {
        error = failure;
        return false;
    }
    return true;
}

bool LuaInterface::registerFunction(const std::string& name, lua_CFunction function)
{
    if (!state) {
        return false;
    }
    auto body = [&](lua_State* L) {
        pushGuarded(L, function);
        lua_setfield(L, LUA_GLOBALSINDEX, name.c_str());
    };
    const int status = protect(body);
    if (status != 0) {
        reportStatus(status, true);
    }
    return status == 0;
}

bool LuaInterface::setMetaMethod(const std::string& metatable, const std::string& field, lua_CFunction function)
{
    if (!state) {
        return false;
    }
    bool found = false;
    auto body = [&](lua_State* L) {
        lua_getfield(L, LUA_REGISTRYINDEX, metatable.c_str());
        found = lua_istable(L, -1);
        if (found) {
            lua_pushstring(L, field.c_str());
            pushGuarded(L, function);
            lua_rawset(L, -3);
        }
        lua_pop(L, 1);
    };
    const int status = protect(body);
    if (status != 0) {
        reportStatus(status, true);
    }
    return status == 0 && found;
}

bool LuaInterface::setGlobalPointer(const std::string& name, void* pointer)
{
    if (!state) {
        return false;
    }
    auto body = [&](lua_State* L) {
        void** slot = static_cast<void**>(lua_newuserdata(L, sizeof(void*)));
        *slot = pointer;
        lua_setfield(L, LUA_GLOBALSINDEX, name.c_str());
    };
    const int status = protect(body);
    if (status != 0) {
        reportStatus(status, true);
    }
    return status == 0;
}

bool LuaInterface::setStatePointer(void* pointer)
{
    if (!state) {
        return false;
    }
    auto body = [&](lua_State* L) {
        lua_pushlightuserdata(L, pointer);
        setRegistrySlot(L, &stateKey);
    };
    const int status = protect(body);
    if (status != 0) {
        reportStatus(status, true);
    }
    return status == 0;
}

void* LuaInterface::getStatePointer(lua_State* L)
{
    getRegistrySlot(L, &stateKey);
    void* pointer = lua_touserdata(L, -1);
    lua_pop(L, 1);
    return pointer;
}

void LuaInterface::setAbortInterface(RenderIOInterface* abortInterface)
{
    host->abortInterface.store(abortInterface, std::memory_order_release);
}

bool LuaInterface::wasAborted() const
{
    return host->interrupted;
}

int LuaInterface::getStackSize() const
{
    return state ? lua_gettop(state) : 0;
}

bool LuaInterfaceVantor::registerFunctions(LuaFunctions& functions)
{
    if (!state) {
        return false;
    }
    if (!setGlobalPointer("listate", &functions) || !setStatePointer(&functions)) {
        return false;
    }
    LuaStateHost* shared = host;
    auto body = [shared](lua_State* L) {
        registerGuarded(L, "vec3", vec3New);
        luaL_newmetatable(L, "vec3");
        const struct {
            const char* name;
            lua_CFunction function;
        } methods[] = {
            {"__add", add3},
            {"__sub", sub3},
            {"__unm", neg3},
            {"__mul", mul3},
            {"__div", div3},
            {"__index", readComponent},
            {"__newindex", writeComponent},
        };
        for (const auto& method : methods) {
            pushGuarded(L, method.function);
            lua_setfield(L, -2, method.name);
        }
        // getmetatable(v) gives this string, so scripts cannot change the
        // operators of every vec3.
        lua_pushliteral(L, "vec3");
        lua_setfield(L, -2, "__metatable");
        shared->vec3Meta = lua_topointer(L, -1);
        setRegistrySlot(L, &vec3Key);
        const struct {
            const char* name;
            lua_CFunction function;
        } globals[] = {
            {"length", length},
            {"smoothstep", smoothstep},
            {"step", step},
            {"dot3", dot3},
            {"cross3", cross3},
            {"add3", add3},
            {"sub3", sub3},
            {"mul3", mul3},
            {"div3", div3},
            {"neg3", neg3},
            {"reflect", reflect},
            {"refract", refract},
            {"normalize", normalize},
            {"getX", component<0>},
            {"getY", component<1>},
            {"getZ", component<2>},
        };
        for (const auto& global : globals) {
            registerGuarded(L, global.name, global.function);
        }
    };
    const int status = protect(body);
    if (status != 0) {
        reportStatus(status, true);
        return false;
    }
    functions.registerAll(*this);
    return true;
}

} // namespace zr
