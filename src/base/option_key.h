#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

// What a missing line reads as by the raw getters: -1 for an integer, "" and false.
template <typename T>
constexpr T MissingValue()
{
    if constexpr (std::is_same_v<T, int>)
        return -1;
    else
        return T{};
}

// A key of an options list, declared once with its type and default: the
// settings' keys in settings/settings_keys.h, a project's options in
// description/project_options.h. The typed getters and setters of
// base/options_list.h take the key itself, so a key is read as its type only.
template <typename T>
struct TOptionKey final {
    std::string_view name;
    // What the getter gives when the key is not set: the line is missing, its
    // value empty, or (an integer) not a decimal number.
    T defaultValue = MissingValue<T>();
    // What a new settings file or a new project is given (none: no line until set).
    std::optional<T> initial{};
    // An integer whose stored -1 also counts as not set when the defaults are written.
    bool minusOneIsUnset = false;
};

using TStringKey = TOptionKey<std::string_view>;
using TIntegerKey = TOptionKey<int>;
using TBooleanKey = TOptionKey<bool>;

// Calls f with every key of a list of keys (a std::tie of declarations), in order.
template <typename TKeys, typename F>
constexpr void ForEachKey(const TKeys& keys, F&& f)
{
    std::apply([&f](const auto&... key) { (f(key), ...); }, keys);
}
