// The full text of a configuration value tree: every record with its keys,
// every list element, every value in its text form (enums by number, strings
// with their name). Two trees with equal text hold equal values, so tests
// compare clones, copies and split parts through it.
#pragma once

#include "config/typebase.h"
#include "config/typevisitor.h"

#include <string>

namespace zrtest {

class ConfigDump : public zr::ZRCTypeVisitorConst {
public:
    std::string text;

    void visitComplexType(const zr::ZRCComplexType& record) override
    {
        text += record.getName() + "{";
        for (const auto& entry : record.members()) {
            text += entry.first + "=";
            entry.second->accept(*this);
            text += ";";
        }
        text += "}";
    }
    void visitTypeVector(const zr::ZRCTypeVector& list) override
    {
        text += "[";
        for (unsigned int i = 0; i < list.size(); ++i) {
            list.at(static_cast<int>(i))->accept(*this);
            text += ",";
        }
        text += "]";
    }
    void visitEnum(const zr::ZRCEnumBase& value) override { text += std::to_string(value.getValue()); }
    void visitMtx4f(const zr::ZRCType<zr::Mtx4<float>>& value) override { text += value.toString(); }
    void visitVec3f(const zr::ZRCType<zr::Vec3<float>>& value) override { text += value.toString(); }
    void visitVec2f(const zr::ZRCType<zr::Vec2<float>>& value) override { text += value.toString(); }
    void visitVec2i(const zr::ZRCType<zr::Vec2<int>>& value) override { text += value.toString(); }
    void visitRGB(const zr::ZRCType<zr::_RGB<float>>& value) override { text += value.toString(); }
    void visitColor(const zr::ZRCType<zr::Color>& value) override { text += value.toString(); }
    void visitString(const zr::ZRCType<std::string>& value) override
    {
        text += value.getName() + ":" + value.value;
    }
    void visitFloat(const zr::ZRCType<float>& value) override { text += value.toString(); }
    void visitBool(const zr::ZRCType<bool>& value) override { text += value.toString(); }
    void visitUInt(const zr::ZRCType<unsigned int>& value) override { text += value.toString(); }
    void visitInt(const zr::ZRCType<int>& value) override { text += value.toString(); }
};

inline std::string dumpConfig(const zr::ZRCTypeBase& value)
{
    ConfigDump dump;
    value.accept(dump);
    return dump.text;
}

} // namespace zrtest
