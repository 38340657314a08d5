// One Lua 5.1 state with the base and math libraries: loads one script file,
// calls the script's global functions, reads a numeric array a function
// returned and registers C functions; LuaInterfaceVantor adds the "vec3"
// userdata type and its helpers. Scripts are user input, so every host
// operation runs protected, memory is capped, chunks are compiled only from
// source, and a count hook ends a script once its run is aborted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct lua_State;
typedef int (*lua_CFunction)(lua_State* L);

namespace zr {

class LuaInterface;
class RenderIOInterface;
struct LuaStateHost;

// A set of script functions; registers them into one state.
class LuaFunctions {
public:
    virtual ~LuaFunctions() = default;
    virtual void registerAll(LuaInterface& lua) = 0;
};

// The bytes that Lua states may hold together; shared by the states of one
// pass, so many threads running away at once stay within one limit.
struct LuaMemoryBudget {
    static constexpr size_t DEFAULT_LIMIT = size_t(256) << 20;

    explicit LuaMemoryBudget(size_t limit_ = DEFAULT_LIMIT) : limit(limit_) {}

    const size_t limit;
    std::atomic<size_t> used{0};
    std::atomic<size_t> peak{0};
};

class LuaInterface {
public:
    // Larger scripts are refused as unreadable.
    static constexpr uint64_t MAX_SCRIPT_BYTES = uint64_t(16) << 20;
    // Instructions between two looks at the abort interface.
    static constexpr int HOOK_INSTRUCTIONS = 1000000;
    // The largest key readFloatArray accepts.
    static constexpr int32_t MAX_ARRAY_KEY = 1024;

    // `budget` and `abortInterface` are borrowed; without a budget the state
    // gets one of its own of the default limit. A state that cannot be made
    // leaves isUsable() false and fails every call; std::bad_alloc when the
    // system allocator refused it memory.
    explicit LuaInterface(LuaMemoryBudget* budget = nullptr, RenderIOInterface* abortInterface = nullptr);
    virtual ~LuaInterface();
    LuaInterface(const LuaInterface&) = delete;
    LuaInterface& operator=(const LuaInterface&) = delete;

    bool isUsable() const { return state != nullptr; }
    lua_State* getState() const { return state; }

    // Reads and compiles the script; its main chunk (or, after a failure, the
    // error text) stays on the stack as its only entry.
    bool loadScript(const std::string& path);
    void pushArgument(float value) { arguments.push_back(value); }
    // Reruns the main chunk, then calls the global function `name` with the
    // queued arguments. With wantResult its one result is kept for
    // readFloatArray. False when no such function exists or the call failed;
    // callRaised() tells the two apart.
    bool callFunction(const std::string& name, bool wantResult);
    // The last callFunction failed with an error rather than finding no
    // function; getCallError() is the error's text.
    bool callRaised() const { return raised; }
    const std::string& getCallError() const { return callError; }
    // Reruns the main chunk and tells whether the global `name` is a function.
    bool hasFunction(const std::string& name);
    // Reads the result the last callFunction kept: keys 1 to n become out's
    // indices 0 to n - 1, holes are zeros. False with a reason in `error`.
    bool readFloatArray(std::vector<float>& out, std::string& error);

    bool registerFunction(const std::string& name, lua_CFunction function);
    bool setMetaMethod(const std::string& metatable, const std::string& field, lua_CFunction function);
    // A full userdata holding the pointer, as the global `name`.
    bool setGlobalPointer(const std::string& name, void* pointer);
    // The object the script functions of this state work for, kept where
    // scripts cannot reach it.
    bool setStatePointer(void* pointer);
    static void* getStatePointer(lua_State* L);

    // Scripts stop at their next hook once it is aborted; null: never.
    void setAbortInterface(RenderIOInterface* abortInterface);
    // The last load, call or test was cut short by an abort.
    bool wasAborted() const;

    // The number of entries on the stack (the chunk's one after loading).
    int getStackSize() const;

protected:
    // Runs `body` protected: a Lua error inside (memory, a raising
    // metamethod) returns its status instead of ending the process. The
    // error object is left on the stack for the caller to report or pop.
    // Memory the system allocator refused (not the budget) anywhere in the
    // body throws std::bad_alloc instead, the stack emptied.
    template <typename Body>
    int protect(Body& body);
    // Prints a failed status of the state, unless an abort caused it.
    void reportStatus(int status, bool popError);

    lua_State* state = nullptr;
    LuaStateHost* host = nullptr;

private:
    bool rerunChunkAndLookUp(const std::string& name, bool call, bool wantResult);

    std::vector<float> arguments;
    bool resultPending = false;
    bool raised = false;
    std::string callError;
    // readFloatArray's values by key, MAX_ARRAY_KEY of them.
    std::vector<float> scratch;
};

// The state with the "vec3" type: a 12-byte full userdata of three floats
// whose metatable is the registry's "vec3", arithmetic metamethods and
// global vector helpers.
class LuaInterfaceVantor : public LuaInterface {
public:
    explicit LuaInterfaceVantor(LuaMemoryBudget* budget = nullptr, RenderIOInterface* abortInterface = nullptr)
        : LuaInterface(budget, abortInterface)
    {
    }

    // "listate", the vec3 type and helpers, then the functions' own.
    bool registerFunctions(LuaFunctions& functions);
};

// A new vec3 on the stack.
void pushVec3(lua_State* L, float x, float y, float z);
// A new table with keys 1 to n on the stack.
void pushFloatTable(lua_State* L, const std::vector<float>& values);
// The floats of the vec3 at `index`, or null when the value is anything
// else, another userdata included.
float* toVec3(lua_State* L, int index);
// A Lua number as an index or count: truncated toward zero, saturated to
// 32 bits, NaN as 0.
int32_t luaIndex(double value);

// Every line one flushed write, so that lines of threads do not mix.
void printLuaLine(const std::string& text);

} // namespace zr
