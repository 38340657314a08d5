/*
 * Runs small Lua scripts through the interpreter wrapper and checks what comes back: floats,
 * printed text, error strings and stack height. Most tests build a Script, which writes the source
 * to a temporary file, loads it and registers functions; they then call a script function and read
 * the table it returned. That order matters, because readFloatArray takes its input from the
 * result the call before it left behind. A stack size of 1 afterwards shows that neither a result
 * nor an error object was left over. Output is compared as captured stdout, so a capture has to be
 * opened before the call whose text is wanted.
 */
#include "passes/luainterface.h"
#include "platform/renderio.h"

#include "testsupport.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

using namespace zr;

namespace {

// Aborted from its `after`-th poll on, so a looping script is known to have
// run before it is cut.
class CountingAbort : public RenderIOInterface {
public:
    explicit CountingAbort(int after_) : after(after_) {}
    // The poll being made counts too: with `after` at 2 the first call answers false, the second
    // and later ones true. Using >= keeps the answer true once reached, which a script that
    // swallows the first interruption and loops on depends on.
    bool isAborted() override { return ++polls >= after; }
    bool isFinished() override { return false; }
    void setProgressTitle(const std::string&) override {}
    void reserved1() override {}
    void startProgress() override {}
    void endProgress() override {}
    void setProgress(float) override {}
    void abort() override {}
    void setFinished() override {}
    void clearFinished() override {}
    void reserved2() override {}

    std::atomic<int> polls{0};
    int after;
};

// Registers nothing, so the scripts here see only what the interface itself provides, vec3 among
// it.
class NoFunctions : public LuaFunctions {
public:
    void registerAll(LuaInterface&) override {}
};

// A state over a script in a temporary file, with the vec3 type.
struct Script {
    // The load result is kept in `loaded` rather than asserted, because gtest's fatal assertions
    // cannot be used in a constructor; a test that depends on it checks it itself. `budget` and
    // `abort` are held by the caller and must outlive this object.
    explicit Script(const std::string& source, LuaMemoryBudget* budget = nullptr, RenderIOInterface* abort = nullptr)
        : lua(budget, abort)
    {
        path = dir.write("script.lua", source);
        loaded = lua.loadScript(path);
        lua.registerFunctions(functions);
    }

    // Declared first, so the directory exists before the body writes into it and is destroyed
    // after the Lua state.
    zrtest::TempDir dir;
    std::string path;
    LuaInterfaceVantor lua;
    NoFunctions functions;
    bool loaded = false;
};

// The size test comes first because the subtraction is unsigned: for a text shorter than the tail
// it would wrap and compare() would throw. An empty tail matches any text. Tails are compared
// because error texts begin with the path of a temporary directory.
bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(LuaInterfaceTest, ReadsArraysAndNamesWhatItRefuses)
{
    // Keys are cut to whole numbers and numeric strings count as numbers, so [1.5] fills slot 1
    // and ['2'] fills slot 2. Slots skipped below the highest key read as 0: {[2] = 5} gives {0,
    // 5}. A refused table leaves `values` empty even if some entries were good, as in {1, 'a'}.
    // Key 1024 is the last one accepted.
    const struct {
        const char* result;
        std::vector<float> values;
        const char* error;
    } cases[] = {
        {"{1, 2, 3}", {1, 2, 3}, ""},
        {"{[2] = 5}", {0, 5}, ""},
        {"{[1] = 1, [3] = 3}", {1, 0, 3}, ""},
        {"{[1.5] = 7}", {7}, ""},
        {"{['2'] = 4}", {0, 4}, ""},
        {"{}", {}, "Table empty or bad keys (must not be zero or negative)"},
        {"{[0] = 1, [1] = 2}", {}, "Table key zero or negative"},
        {"{[-1e300] = 1, [1] = 2}", {}, "Table key zero or negative"},
        {"{1, 'a'}", {}, "Table value not number"},
        {"{x = 1}", {}, "Table key not integer number"},
        {"5", {}, "Returned value not table"},
        {"nil", {}, "Returned value not table"},
        {"{[1e12] = 1}", {}, "Table key above 1024"},
        {"{[1025] = 1}", {}, "Table key above 1024"},
        {"{[1024] = 1}", std::vector<float>(1023, 0.0f), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        Script s(std::string("function f() return ") + c.result + " end");
        ASSERT_TRUE(s.loaded);
        ASSERT_TRUE(s.lua.callFunction("f", true));
        std::vector<float> values;
        std::string error;
        const bool read = s.lua.readFloatArray(values, error);
        // Success and error text have to agree: the read returns true exactly when the row expects
        // no message.
        EXPECT_EQ(read, std::string(c.error).empty());
        EXPECT_EQ(error, c.error);
        std::vector<float> expected = c.values;
        // The row for key 1024 lists only its 1023 zeros and is recognised by that length; the
        // final 1 is added here, giving 1024 values.
        if (expected.size() == 1023) {
            expected.push_back(1.0f);
        }
        EXPECT_EQ(values, expected);
        EXPECT_EQ(s.lua.getStackSize(), 1);
    }
}

TEST(LuaInterfaceTest, CallsLeaveOnlyTheChunk)
{
    // Each function sits on its own line of the script, so the error raised in g is reported as
    // "script.lua:2: bad".
    Script s("function f(a, b, c) return {a, b, c} end\n"
             "function g() error('bad') end\n"
             "function h() error({}) end\n");
    // `called` and `raised` are separate because a missing function is neither: callFunction
    // returns false for it, but no error is recorded. An error object that is not a string, as
    // from h, gets a fixed text in its place.
    const struct {
        const char* name;
        bool called;
        const char* printed;
        // Whether the call raised, and the end of its error text.
        bool raised;
        const char* error;
    } cases[] = {
        {"f", true, "", false, ""},
        {"g", false, "LUA error running function: ", true, "script.lua:2: bad"},
        {"h", false, "LUA error running function: (error object is not a string)\n", true,
         "(error object is not a string)"},
        {"missing", false, "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments are queued before the function is looked up, so the rows that raise or
        // find nothing have to discard them as well.
        s.lua.pushArgument(1.0f);
        s.lua.pushArgument(2.5f);
        s.lua.pushArgument(-3.0f);
        zrtest::StdoutCapture capture;
        EXPECT_EQ(s.lua.callFunction(c.name, true), c.called);
        std::vector<float> values;
        std::string error;
        EXPECT_EQ(s.lua.readFloatArray(values, error), c.called);
        const std::string printed = capture.text();
        // rfind with position 0 is a prefix test. The path in the message varies from run to run,
        // so the row for g gives only the fixed beginning here and the fixed end further down.
        EXPECT_EQ(printed.rfind(c.printed, 0), 0u) << printed;
        EXPECT_EQ(s.lua.callRaised(), c.raised);
        const std::string& raisedText = s.lua.getCallError();
        EXPECT_EQ(raisedText.empty(), !c.raised) << raisedText;
        EXPECT_TRUE(endsWith(raisedText, c.error)) << raisedText;
        if (c.called) {
            EXPECT_EQ(values, (std::vector<float>{1.0f, 2.5f, -3.0f}));
        } else {
            EXPECT_EQ(error, "Returned value not table");
        }
        EXPECT_EQ(s.lua.getStackSize(), 1);
    }
    // The queue was emptied by every call.
    ASSERT_TRUE(s.lua.callFunction("f", true));
    std::vector<float> values;
    std::string error;
    // Without arguments f returns {nil, nil, nil}, which holds no keys and so reads as empty. A
    // number left over from the twelve pushed above would turn up as a value instead.
    EXPECT_FALSE(s.lua.readFloatArray(values, error));
    EXPECT_EQ(error, "Table empty or bad keys (must not be zero or negative)");
}

TEST(LuaInterfaceTest, RerunsTheTopLevelBeforeEveryCallAndTest)
{
    // The capture opens only after the script is loaded, so the three lines counted below come
    // from the two hasFunction calls and the one callFunction, one run of the top level each.
    Script s("print('top')\nfunction f() end\n");
    {
        zrtest::StdoutCapture capture;
        EXPECT_TRUE(s.lua.hasFunction("f"));
        EXPECT_FALSE(s.lua.hasFunction("g"));
        EXPECT_TRUE(s.lua.callFunction("f", false));
        EXPECT_EQ(capture.text(), "top\ntop\ntop\n");
    }
}

TEST(LuaInterfaceTest, LoadsFromSourceOnly)
{
    // Two dashes, this filler and one newline make 2 + (MAX - 3) + 1 = MAX_SCRIPT_BYTES, the
    // largest file accepted. The last row adds one more newline to go a single byte over.
    const std::string big(LuaInterface::MAX_SCRIPT_BYTES - 3, ' ');
    const struct {
        const char* label;
        std::string source;
        bool loads;
        std::string printed;
    } cases[] = {
        {"comment line", "# a comment\nfunction f() end\n", true, ""},
        {"syntax error on line 3", "-- one\n-- two\nx = = 1\n", false, "LUA syntax error in file PATH:3:"},
        {"syntax error after a comment line", "#!/bin/lua\n\nx = = 1\n", false,
         "LUA syntax error in file PATH:3:"},
        {"binary chunk", "\x1bLuaQ\x00\x01\x04", false,
         "LUA syntax error in file PATH: binary chunks are not accepted\n"},
        {"binary chunk after a comment line", "#!x\n\x1bLuaQ", false,
         "LUA syntax error in file PATH: binary chunks are not accepted\n"},
        {"16 MiB", "--" + big + "\n", true, ""},
        {"16 MiB and a byte", "--" + big + "\n\n", false, "LUA cannot open file for reading PATH\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        zrtest::TempDir dir;
        const std::string path = dir.write("s.lua", c.source);
        LuaInterfaceVantor lua;
        zrtest::StdoutCapture capture;
        EXPECT_EQ(lua.loadScript(path), c.loads);
        std::string expected = c.printed;
        const size_t at = expected.find("PATH");
        if (at != std::string::npos) {
            expected.replace(at, 4, path);
        }
        // Only the beginning is compared, since the parser's own wording follows the line number
        // in a syntax error.
        EXPECT_EQ(capture.text().rfind(expected, 0), 0u) << capture.text();
        EXPECT_EQ(lua.getStackSize(), 1);
    }
    LuaInterfaceVantor lua;
    zrtest::StdoutCapture capture;
    // A file that cannot be opened gets the same message as one above the size limit.
    EXPECT_FALSE(lua.loadScript("/nonexistent/x.lua"));
    EXPECT_EQ(capture.text(), "LUA cannot open file for reading /nonexistent/x.lua\n");
}

TEST(LuaInterfaceTest, ScriptLoadersRefuseBinaryChunks)
{
    zrtest::TempDir dir;
    const std::string binary = dir.write("b.luac", "\x1bLuaQ\x00");
    const std::string text = dir.write("t.lua", "#!x\nreturn 7\n");
    // The paths are pasted into single-quoted Lua strings, so they must hold no quote or
    // backslash.
    const std::string prefix = "B = '" + binary + "'\nT = '" + text + "'\n";
    const std::string refusal = "binary chunks are not accepted";
    // Each body returns true when the loader behaved. loadstring, load and loadfile hand back nil
    // and the message, while dofile raises it and so needs pcall. The message is compared whole,
    // so it must carry no position in front. A reader given to load returns the chunk on its first
    // call and nil on the second, which ends the source.
    const struct {
        const char* label;
        const char* body;
    } cases[] = {
        {"loadstring", "local f, e = loadstring('\\27Lua') return f == nil and e == R"},
        {"load", "local n = 0 local f, e = load(function() n = n + 1 if n == 1 then return '\\27Lua' end end) "
                 "return f == nil and e == R"},
        {"loadfile", "local f, e = loadfile(B) return f == nil and e == R"},
        {"dofile", "local ok, e = pcall(dofile, B) return not ok and e == R"},
        {"loadstring of source", "return loadstring('return 1')() == 1"},
        {"load of source", "local n = 0 return load(function() n = n + 1 if n == 1 then return 'return 2' end end)() == 2"},
        {"dofile of source with a comment line", "return dofile(T) == 7"},
        {"loadfile of a missing file", "local f, e = loadfile('/nonexistent') return f == nil and e ~= nil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A true result becomes {1} and a false or nil one {0}, since readFloatArray accepts only
        // numbers.
        Script s(prefix + "R = '" + refusal + "'\nfunction f() return {(function() " + c.body + " end)() and 1 or 0} end");
        ASSERT_TRUE(s.loaded);
        ASSERT_TRUE(s.lua.callFunction("f", true));
        std::vector<float> values;
        std::string error;
        ASSERT_TRUE(s.lua.readFloatArray(values, error)) << error;
        EXPECT_EQ(values, std::vector<float>{1.0f});
    }
}

// Evaluates `expression` with v = vec3(1, 2, 3) and n = vec3(0, 0, 1); a
// vec3 result comes back as its three components, a number as one value,
// nil as nothing.
std::vector<float> evaluate(const std::string& expression, std::string* printed = nullptr)
{
    // For nil the script returns a table with key 0, which readFloatArray refuses, so `values`
    // stays empty. In the scalar branch true becomes 1, false becomes 0 and a number passes
    // unchanged.
    Script s("function f() local v = vec3(1, 2, 3) local n = vec3(0, 0, 1) local r = " + expression + "\n"
             "if r == nil then return {[0] = 0} end\n"
             "if type(r) == 'number' or type(r) == 'boolean' then return {r and (r == true and 1 or r) or 0} end\n"
             "return {getX(r), getY(r), getZ(r)} end");
    zrtest::StdoutCapture capture;
    EXPECT_TRUE(s.lua.callFunction("f", true));
    std::vector<float> values;
    std::string error;
    // The return value is not checked, because a refused table is how nil is reported.
    s.lua.readFloatArray(values, error);
    EXPECT_EQ(s.lua.getStackSize(), 1);
    if (printed) {
        *printed = capture.text();
    }
    return values;
}

TEST(LuaInterfaceTest, Vec3Arithmetic)
{
    // The less obvious rows: smoothstep(0, 2, 0.5) has t = 0.25, and t * t * (3 - 2t) = 0.0625 *
    // 2.5 = 0.15625. reflect mirrors a vector pointing away from the surface and normalises it, so
    // (1, 0, 1) becomes (-1, 0, 1) / sqrt(2). The grazing refract from 1.5 to 1 has no transmitted
    // ray and gives the mirrored direction. A component that is not numeric is stored as 0.
    const struct {
        const char* expression;
        std::vector<float> expected;
    } cases[] = {
        {"2 * v", {2, 4, 6}},
        {"v * 2", {2, 4, 6}},
        {"'2' * v", {2, 4, 6}},
        {"v * v", {1, 4, 9}},
        {"2 - v", {1, 0, -1}},
        {"v - 2", {-1, 0, 1}},
        {"v - n", {1, 2, 2}},
        {"v + n", {1, 2, 4}},
        {"1 + v", {2, 3, 4}},
        {"-v", {-1, -2, -3}},
        {"v / 2", {0.5f, 1, 1.5f}},
        {"add3(v, 1)", {2, 3, 4}},
        {"sub3(1, v)", {0, -1, -2}},
        {"mul3(v, n)", {0, 0, 3}},
        {"div3(v, 4)", {0.25f, 0.5f, 0.75f}},
        {"neg3(n)", {0, 0, -1}},
        {"cross3(vec3(1, 0, 0), vec3(0, 1, 0))", {0, 0, 1}},
        {"normalize(vec3(0, 0, 0))", {0, 0, 0}},
        {"normalize(vec3(0, 3, 4))", {0, 0.6f, 0.8f}},
        {"reflect(n, n)", {0, 0, 1}},
        {"reflect(vec3(1, 0, 1), n)", {-0.70710677f, 0, 0.70710677f}},
        {"refract(vec3(0, 0, -1), n, 1.3, 1.3)", {0, 0, -1}},
        {"refract(normalize(vec3(1, 0, -0.1)), n, 1.5, 1)", {0.99503719f, 0, 0.099503719f}},
        {"vec3(1, 'x', '3')", {1, 0, 3}},
        {"dot3(v, v)", {14}},
        {"length(vec3(0, 3, 4))", {5}},
        {"step(0, 1, 0.25)", {0.25f}},
        {"step(0, 1, 2)", {1}},
        {"step(0, 1, -1)", {0}},
        {"smoothstep(0, 1, 0.5)", {0.5f}},
        {"smoothstep(0, 2, 0.5)", {0.15625f}},
        {"getY(v)", {2}},
        {"v[2.7]", {2}},
        {"v['3']", {3}},
        {"(function() v[2] = 5 return v end)()", {1, 5, 3}},
        {"(function() v[1] = 'x' return v end)()", {0, 2, 3}},
        {"getmetatable(v) == 'vec3'", {1}},
        // Operands that do not fit give nothing.
        {"add3(v, 'x')", {}},
        {"add3(v, {})", {}},
        {"add3('x', v)", {}},
        {"div3(2, v)", {}},
        {"dot3(v, 1)", {}},
        {"dot3(v, listate)", {}},
        {"length(listate)", {}},
        {"refract(v, n, 'x', 1)", {}},
        {"v.x", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        std::vector<float> values = evaluate(c.expression);
        // Fatal, since the loop below indexes both vectors up to the size of one.
        ASSERT_EQ(values.size(), c.expected.size());
        for (size_t i = 0; i < values.size(); ++i) {
            EXPECT_NEAR(values[i], c.expected[i], 1e-6f * std::max(1.0f, std::fabs(c.expected[i])));
        }
    }
}

TEST(LuaInterfaceTest, Vec3IndicesOutsideOneToThreeAreLogged)
{
    // Both reads and a write are tried. The write is wrapped in a function returning nil, so all
    // three come back empty and differ only by index.
    for (const char* expression : {"v[0]", "v[4]", "(function() v[-1] = 2 return nil end)()"}) {
        SCOPED_TRACE(expression);
        std::string printed;
        EXPECT_TRUE(evaluate(expression, &printed).empty());
        EXPECT_EQ(printed, "[ERROR]    vec3: index out of range [1,3]\n");
    }
}

TEST(LuaInterfaceTest, ARaisingGlobalsTableFailsLookupsOnly)
{
    Script s("function setup() return {1} end\n"
             "setmetatable(_G, {__index = function() error('x') end})\n");
    zrtest::StdoutCapture capture;
    EXPECT_TRUE(s.lua.hasFunction("setup"));
    EXPECT_FALSE(s.lua.hasFunction("bake"));
    EXPECT_FALSE(s.lua.callFunction("bake", true));
    // A look-up that raised is a failure, not a missing function.
    EXPECT_TRUE(s.lua.callRaised());
    EXPECT_TRUE(endsWith(s.lua.getCallError(), ":2: x")) << s.lua.getCallError();
    EXPECT_TRUE(s.lua.callFunction("setup", true));
    // The successful call has to clear the error recorded by the failed look-up before it.
    EXPECT_FALSE(s.lua.callRaised());
    std::vector<float> values;
    std::string error;
    EXPECT_TRUE(s.lua.readFloatArray(values, error));
    const std::string printed = capture.text();
    EXPECT_NE(printed.find("LUA error running function: "), std::string::npos);
    EXPECT_EQ(s.lua.getStackSize(), 1);
}

TEST(LuaInterfaceTest, MemoryIsCappedByTheBudget)
{
    // The loop asks for a billion entries, far beyond 8 MiB, so it can end only through a refused
    // allocation. The budget is declared before the script because the state still uses it while
    // being torn down.
    LuaMemoryBudget budget(size_t(8) << 20);
    Script s("function f() local t = {} for i = 1, 1e9 do t[i] = i end end", &budget);
    zrtest::StdoutCapture capture;
    EXPECT_FALSE(s.lua.callFunction("f", false));
    EXPECT_EQ(capture.text(), "LUA memory allocation error\n");
    EXPECT_LE(budget.peak.load(), budget.limit);
    // The state is still usable once the table is garbage.
    EXPECT_TRUE(s.lua.hasFunction("f"));
}

TEST(LuaInterfaceTest, AbortEndsEndlessScripts)
{
    // pcall, coroutine.resume and load turn an error into return values, so an abort raised just
    // once would be swallowed: the outer loops would go on, and the load case would return as if f
    // had succeeded. A coroutine is also a Lua thread of its own and has to be interrupted from
    // within.
    const struct {
        const char* label;
        const char* source;
    } cases[] = {
        {"top level", "while true do end\nfunction f() end"},
        {"function", "function f() while true do end end"},
        {"caught by pcall", "function f() while true do pcall(function() while true do end end) end end"},
        {"in a coroutine", "function f() local c = coroutine.create(function() while true do end end) "
                           "while true do coroutine.resume(c) end end"},
        {"in a load reader", "function f() load(function() while true do end end) end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CountingAbort abort(2);
        Script s(c.source, nullptr, &abort);
        zrtest::StdoutCapture capture;
        EXPECT_FALSE(s.lua.callFunction("f", false));
        EXPECT_TRUE(s.lua.wasAborted());
        EXPECT_GE(abort.polls.load(), 2);
        // An abort is silent, unlike a script error, and is told apart through wasAborted().
        EXPECT_EQ(capture.text(), "");
        EXPECT_EQ(s.lua.getStackSize(), 1);
    }
}

// A finalizer would run with the abort hook off: proxies keep their
// metatable to themselves.
TEST(LuaInterfaceTest, ProxiesTakeNoFinalizer)
{
    // getmetatable() on a proxy yields false, so the assignment in f indexes a boolean and raises.
    // g shows that newproxy still works, also when given another proxy.
    Script s("function f() local p = newproxy(true) getmetatable(p).__gc = function() while true do end end end\n"
             "function g() local p = newproxy(true) local q = newproxy(p) "
             "return {type(p) == 'userdata' and 1 or 0, getmetatable(q) == false and 1 or 0} end");
    zrtest::StdoutCapture capture;
    EXPECT_FALSE(s.lua.callFunction("f", false));
    ASSERT_TRUE(s.lua.callFunction("g", true));
    std::vector<float> values;
    std::string error;
    ASSERT_TRUE(s.lua.readFloatArray(values, error)) << error;
    EXPECT_EQ(values, (std::vector<float>{1, 1}));
    EXPECT_NE(capture.text().find("LUA error running function: "), std::string::npos);
}

TEST(LuaInterfaceTest, ScriptsRunWithoutAbortInterface)
{
    // Both pointers are null here, and the long loop has to run to its end. 3e6 lies below 2^24,
    // so the count survives the conversion to float exactly.
    Script s("function f() local n = 0 for i = 1, 3e6 do n = n + 1 end return {n} end");
    ASSERT_TRUE(s.lua.callFunction("f", true));
    EXPECT_FALSE(s.lua.wasAborted());
    std::vector<float> values;
    std::string error;
    ASSERT_TRUE(s.lua.readFloatArray(values, error));
    EXPECT_EQ(values, std::vector<float>{3e6f});
}

} // namespace
