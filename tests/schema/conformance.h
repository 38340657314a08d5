// Table-driven conformance checks for settings records: every row names one
// member with its key, kind, default and documentation text, and the check
// compares a freshly built record against the whole table.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/instantiator.h"
#include "config/type.h"
#include "config/typevector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zrtest {

enum class Kind { Bool, Int, UInt, Float, String, Color, RGB, Vec2i, Vec2f, Vec3f, Enum, StringList, RecordList, Record };

// `detail` is the enum's value table type name, the XML type of a nested
// record, or the XML type of a record list's elements. `defaultValue` is
// written as in the settings tables: "true", "-4", "0.001", "(640, 480)",
// "(0, 0, 0, 0)", "Name=value" for enums; lists start empty and nested records
// are checked by their own tables. A null `doc` means the record has no
// documentation entry for the member.
struct MemberSpec {
    const char* key;
    Kind kind;
    const char* detail;
    const char* defaultValue;
    const char* doc;
};

struct EnumSpec {
    const char* typeName;
    std::vector<std::pair<const char*, uint32_t>> values; // in registration order
};

inline std::vector<float> parseFloats(const std::string& text)
{
    std::string t = text;
    std::replace(t.begin(), t.end(), '(', ' ');
    std::replace(t.begin(), t.end(), ')', ' ');
    std::replace(t.begin(), t.end(), ',', ' ');
    std::istringstream in(t);
    std::vector<float> out;
    std::string word;
    while (in >> word)
        out.push_back(std::strtof(word.c_str(), nullptr));
    return out;
}

template <typename T>
const zr::ZRCType<T>* asType(const zr::ZRCTypeBase* member)
{
    return dynamic_cast<const zr::ZRCType<T>*>(member);
}

inline void expectMember(const zr::ZRCTypeBase* member, const MemberSpec& spec)
{
    SCOPED_TRACE(std::string("member ") + spec.key);
    ASSERT_NE(member, nullptr) << "not registered";
    EXPECT_EQ(member->getName(), spec.key);
    const std::string def = spec.defaultValue;
    switch (spec.kind) {
    case Kind::Bool: {
        auto m = asType<bool>(member);
        ASSERT_NE(m, nullptr) << "not a bool";
        EXPECT_EQ(m->value, def == "true");
        break;
    }
    case Kind::Int: {
        auto m = asType<int>(member);
        ASSERT_NE(m, nullptr) << "not an int";
        EXPECT_EQ(m->value, std::stoi(def));
        break;
    }
    case Kind::UInt: {
        auto m = asType<unsigned int>(member);
        ASSERT_NE(m, nullptr) << "not an unsigned int";
        EXPECT_EQ(m->value, static_cast<unsigned int>(std::stoul(def)));
        break;
    }
    case Kind::Float: {
        auto m = asType<float>(member);
        ASSERT_NE(m, nullptr) << "not a float";
        EXPECT_EQ(m->value, std::strtof(def.c_str(), nullptr));
        break;
    }
    case Kind::String: {
        auto m = asType<std::string>(member);
        ASSERT_NE(m, nullptr) << "not a string";
        EXPECT_EQ(m->value, def);
        break;
    }
    case Kind::Color: {
        auto m = asType<zr::Color>(member);
        ASSERT_NE(m, nullptr) << "not a Color";
        auto v = parseFloats(def);
        ASSERT_EQ(v.size(), 4u);
        EXPECT_EQ(m->value.r, v[0]);
        EXPECT_EQ(m->value.g, v[1]);
        EXPECT_EQ(m->value.b, v[2]);
        EXPECT_EQ(m->value.a, v[3]);
        break;
    }
    case Kind::RGB: {
        auto m = asType<zr::_RGB<float>>(member);
        ASSERT_NE(m, nullptr) << "not an _RGB";
        auto v = parseFloats(def);
        ASSERT_EQ(v.size(), 3u);
        EXPECT_EQ(m->value.r, v[0]);
        EXPECT_EQ(m->value.g, v[1]);
        EXPECT_EQ(m->value.b, v[2]);
        break;
    }
    case Kind::Vec2i: {
        auto m = asType<zr::Vec2<int>>(member);
        ASSERT_NE(m, nullptr) << "not a Vec2<int>";
        auto v = parseFloats(def);
        ASSERT_EQ(v.size(), 2u);
        EXPECT_EQ(m->value.x, static_cast<int>(v[0]));
        EXPECT_EQ(m->value.y, static_cast<int>(v[1]));
        break;
    }
    case Kind::Vec2f: {
        auto m = asType<zr::Vec2<float>>(member);
        ASSERT_NE(m, nullptr) << "not a Vec2<float>";
        auto v = parseFloats(def);
        ASSERT_EQ(v.size(), 2u);
        EXPECT_EQ(m->value.x, v[0]);
        EXPECT_EQ(m->value.y, v[1]);
        break;
    }
    case Kind::Vec3f: {
        auto m = asType<zr::Vec3<float>>(member);
        ASSERT_NE(m, nullptr) << "not a Vec3<float>";
        auto v = parseFloats(def);
        ASSERT_EQ(v.size(), 3u);
        EXPECT_EQ(m->value.x, v[0]);
        EXPECT_EQ(m->value.y, v[1]);
        EXPECT_EQ(m->value.z, v[2]);
        break;
    }
    case Kind::Enum: {
        auto m = dynamic_cast<const zr::ZRCEnumBase*>(member);
        ASSERT_NE(m, nullptr) << "not an enum";
        ASSERT_NE(m->valueTable(), nullptr);
        EXPECT_EQ(m->valueTable()->typeName(), spec.detail);
        const auto eq = def.find('=');
        ASSERT_NE(eq, std::string::npos);
        EXPECT_EQ(m->toString(), def.substr(0, eq));
        EXPECT_EQ(m->getValue(), static_cast<uint32_t>(std::stoul(def.substr(eq + 1))));
        break;
    }
    case Kind::StringList: {
        auto m = dynamic_cast<const zr::ZRCTypeVector*>(member);
        ASSERT_NE(m, nullptr) << "not a list";
        EXPECT_TRUE(m->empty());
        auto proto = asType<std::string>(m->getPrototype());
        ASSERT_NE(proto, nullptr) << "not a list of strings";
        EXPECT_EQ(proto->getName(), "element");
        break;
    }
    case Kind::RecordList: {
        auto m = dynamic_cast<const zr::ZRCTypeVector*>(member);
        ASSERT_NE(m, nullptr) << "not a list";
        EXPECT_TRUE(m->empty());
        auto proto = dynamic_cast<const zr::ZRCComplexType*>(m->getPrototype());
        ASSERT_NE(proto, nullptr) << "not a list of records";
        EXPECT_EQ(proto->getName(), spec.detail);
        break;
    }
    case Kind::Record: {
        auto m = dynamic_cast<const zr::ZRCComplexType*>(member);
        ASSERT_NE(m, nullptr) << "not a record";
        EXPECT_EQ(m->getName(), spec.detail);
        break;
    }
    }
}

// The record's type name, its exact member set with kinds and defaults, and
// its documentation map: the texts of the table, and no entry for a member
// that the table leaves undocumented or for any other key.
template <size_t N>
void expectRecordConforms(const zr::ZRCComplexType& record, const char* typeName, const MemberSpec (&table)[N])
{
    SCOPED_TRACE(std::string("record ") + typeName);
    EXPECT_EQ(record.getName(), typeName);
    EXPECT_EQ(record.members().size(), N);
    std::map<std::string, std::string> expectedDocs;
    for (const MemberSpec& spec : table) {
        expectMember(record.findVariable(spec.key), spec);
        if (spec.doc)
            expectedDocs[spec.key] = spec.doc;
    }
    EXPECT_EQ(record.documentation(), expectedDocs);
}

// The table's type name and names, matched only as written: each name reads
// as its value, the same name in lower or upper case is refused.
inline void expectEnumTable(const zr::ZRCEnumValueTable* table, const EnumSpec& spec)
{
    SCOPED_TRACE(std::string("enum ") + spec.typeName);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->typeName(), spec.typeName);
    EXPECT_FALSE(table->caseFold());
    std::map<std::string, uint32_t> expected;
    for (const auto& entry : spec.values)
        expected[entry.first] = entry.second;
    EXPECT_EQ(table->values(), expected);
    for (const auto& entry : spec.values) {
        uint32_t value = 0;
        EXPECT_TRUE(table->lookup(entry.first, value)) << entry.first;
        EXPECT_EQ(value, entry.second) << entry.first;
        std::string lower = entry.first, upper = entry.first;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (lower != entry.first) {
            EXPECT_FALSE(table->lookup(lower, value)) << lower;
        }
        if (upper != entry.first) {
            EXPECT_FALSE(table->lookup(upper, value)) << upper;
        }
    }
}

// The enum member registered under `key`, with its shared table.
inline const zr::ZRCEnumValueTable* enumTableOf(const zr::ZRCComplexType& record, const char* key)
{
    auto m = dynamic_cast<const zr::ZRCEnumBase*>(record.findVariable(key));
    return m ? m->valueTable() : nullptr;
}

} // namespace zrtest
