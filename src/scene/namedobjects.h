// A small ownership utility: objects kept under their own names, deleted
// through their virtual destructors.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace zr {

// T has a virtual destructor and getName(). Lookup is by exact name.
template <class T>
class NamedObjectMap {
public:
    NamedObjectMap() = default;
    NamedObjectMap(const NamedObjectMap&) = delete;
    NamedObjectMap& operator=(const NamedObjectMap&) = delete;

    // Takes ownership of `object` under its own name, deleting an object
    // already stored under that name.
    void replace(T* object) { replace(object->getName(), object); }
    void replace(const std::string& name, T* object) { m_objects[name].reset(object); }
    // The object stored under `name`, or null.
    T* find(const std::string& name) const
    {
        const auto it = m_objects.find(name);
        return it == m_objects.end() ? nullptr : it->second.get();
    }
    // Deletes every object in name order; the map is empty afterwards.
    void destroy()
    {
        for (auto& entry : m_objects) {
            entry.second.reset();
        }
        m_objects.clear();
    }
    size_t size() const { return m_objects.size(); }

private:
    std::map<std::string, std::unique_ptr<T>> m_objects;
};

template <class T>
void initNameMap(NamedObjectMap<T>& map)
{
    map.destroy();
}

template <class T>
void replaceNamedObject(NamedObjectMap<T>& map, T* object)
{
    map.replace(object);
}

template <class T>
T* findNamedObject(const NamedObjectMap<T>& map, const std::string& name)
{
    return map.find(name);
}

template <class T>
void destroyNamedObjectMap(NamedObjectMap<T>& map)
{
    map.destroy();
}

} // namespace zr
