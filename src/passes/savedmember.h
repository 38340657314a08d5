// A scope guard that writes a saved value back into the member it was taken
// from, so a pass leaves the context or thread data as it found them on
// every way out of an evaluation.
#pragma once

namespace zr {

template <typename T>
class SavedMember {
public:
    explicit SavedMember(T& member_) : member(member_), saved(member_) {}
    ~SavedMember() { member = saved; }
    SavedMember(const SavedMember&) = delete;
    SavedMember& operator=(const SavedMember&) = delete;

    const T& value() const { return saved; }

private:
    T& member;
    T saved;
};

// auto guard = restoreSavedMember(context.overrideNormal);
template <typename T>
SavedMember<T> restoreSavedMember(T& member)
{
    return SavedMember<T>(member);
}

} // namespace zr
