/*
 * Implements a list that holds its elements by raw pointer and deletes them itself. Elements enter
 * only as clones, in add() or the copy constructor, so no pointer is shared with a caller or
 * another list. Each path must leave a new clone with exactly one owner, even when memory runs
 * out.
 */
#include "config/typevector.h"

#include "config/typevisitor.h"

#include <memory>
#include <stdexcept>

namespace zr {

ZRCTypeVector::ZRCTypeVector(const std::string& name, ZRCComplexType* owner, const ZRCTypeBase& prototype)
    : ZRCTypeBase(name), m_prototype(prototype.clone())
{
    owner->registerVariable(this, std::string());
}

ZRCTypeVector::ZRCTypeVector(const ZRCTypeVector& other)
    : ZRCTypeBase(other), m_prototype(nullptr)
{
    // Cloning may run out of memory part-way; the destructor does not run
    // for a half-built object, so hold the prototype until the end.
    std::unique_ptr<ZRCTypeBase> prototype(other.m_prototype->clone());
    try {
        // Room is reserved first, so push_back cannot reallocate and throw, which would leak the
        // clone just made.
        m_elements.reserve(other.m_elements.size());
        for (const ZRCTypeBase* element : other.m_elements) {
            m_elements.push_back(element->clone());
        }
    } catch (...) {
        // Deletes the clones made so far; the held prototype frees itself.
        clear();
        throw;
    }
    m_prototype = prototype.release();
}

ZRCTypeVector::~ZRCTypeVector()
{
    clear();
    delete m_prototype;
}

ZRCTypeBase* ZRCTypeVector::at(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_elements.size()) {
        throw std::out_of_range("ZRCTypeVector::at: index " + std::to_string(index) + " outside a list of " +
                                std::to_string(m_elements.size()));
    }
    return m_elements[static_cast<size_t>(index)];
}

void ZRCTypeVector::add(const ZRCTypeBase* value)
{
    // The copy stays owned here until the vector holds it; if push_back throws, it is freed and
    // the list is unchanged.
    std::unique_ptr<ZRCTypeBase> copy(value->clone());
    m_elements.push_back(copy.get());
    copy.release();
}

void ZRCTypeVector::clear()
{
    for (ZRCTypeBase* element : m_elements) {
        delete element;
    }
    m_elements.clear();
}

std::string ZRCTypeVector::toString() const
{
    std::string text;
    for (const ZRCTypeBase* element : m_elements) {
        text += element->toString();
        text += '\n';
    }
    return text;
}

void ZRCTypeVector::accept(ZRCTypeVisitorConst& visitor) const
{
    visitor.visitTypeVector(*this);
}

void ZRCTypeVector::accept(ZRCTypeVisitor& visitor)
{
    visitor.visitTypeVector(*this);
}

} // namespace zr
