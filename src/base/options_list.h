#pragma once

#include "base/line_store.h"
#include "base/option_key.h"

#include <QString>

#include <string>
#include <string_view>

class QIODevice;
class TMultiOptions;

// An ordered list of name=value lines: the settings file, a project's options,
// a project's record lists.
class TOptionsList : public TLineStore {
public:
    TOptionsList();
    ~TOptionsList() override;

    // Position inside the owning collection, recorded by TMultiOptions::ListAt.
    int ListIndex() const { return m_listIndex; }
    void SetListIndex(int index) { m_listIndex = index; }
    const std::string& Name() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }
    TMultiOptions* Owner() const { return m_owner; }
    void SetOwner(TMultiOptions* owner) { m_owner = owner; }

    // Text form: every line followed by CR LF. Loading replaces all lines and
    // reads the stream from its position to its end; false when it cannot be read.
    bool LoadFromStream(QIODevice& stream);
    bool SaveToStream(QIODevice& stream) const;
    bool LoadFromFile(const QString& path);
    // Writes beside the file and renames over it only when complete.
    bool SaveToFile(const QString& path) const;
    std::string Text() const;
    void SetText(std::string_view text);

    // Copies all lines of another list; from another options list also its index and name.
    void Assign(const TLineStore& source);

private:
    int m_listIndex = 0;
    std::string m_name;
    TMultiOptions* m_owner = nullptr;
};

// Typed access to name=value lines; works on any list of lines. A name spelled
// in the code is a declared key (TOptionKey): its overloads below read and write
// it as its type. The name-taking forms are for names known at run time only.
std::string GetString(const TLineStore& list, TOptionName name);
void SetString(TLineStore& list, TOptionName name, std::string_view value);
// -1 when the name is missing, and also when its text is not a 32-bit decimal number.
int GetInteger(const TLineStore& list, TOptionName name);
// The decimal value of the name's text; false when missing or not a number.
bool TryGetInteger(const TLineStore& list, TOptionName name, int* value);
void SetInteger(TLineStore& list, TOptionName name, int value);
bool GetBoolean(const TLineStore& list, TOptionName name);
void SetBoolean(TLineStore& list, TOptionName name, bool value);

// A declared key: its default when it is not set (missing, empty, or an integer
// that is no number); setting "" removes the line as above.
std::string GetString(const TLineStore& list, const TStringKey& key);
void SetString(TLineStore& list, const TStringKey& key, std::string_view value);
int GetInteger(const TLineStore& list, const TIntegerKey& key);
void SetInteger(TLineStore& list, const TIntegerKey& key, int value);
bool GetBoolean(const TLineStore& list, const TBooleanKey& key);
void SetBoolean(TLineStore& list, const TBooleanKey& key, bool value);
// Whether the key is set: a line with a value that reads as the key's type (an
// integer key with minusOneIsUnset also not -1).
bool IsSet(const TLineStore& list, const TStringKey& key);
bool IsSet(const TLineStore& list, const TIntegerKey& key);
bool IsSet(const TLineStore& list, const TBooleanKey& key);
// The stored text of a key of any type ("" when missing).
template <typename T>
std::string GetText(const TLineStore& list, const TOptionKey<T>& key)
{
    return GetString(list, TOptionName(key.name));
}
// Removes a key of any type.
template <typename T>
void Unset(TLineStore& list, const TOptionKey<T>& key)
{
    list.DeleteByName(key.name);
}
// Writes the key's default, or its initial value, in code that goes over keys of several types.
inline void SetValue(TLineStore& list, const TStringKey& key, std::string_view value)
{
    SetString(list, key, value);
}
inline void SetValue(TLineStore& list, const TIntegerKey& key, int value)
{
    SetInteger(list, key, value);
}
inline void SetValue(TLineStore& list, const TBooleanKey& key, bool value)
{
    SetBoolean(list, key, value);
}

std::string GetValueAt(const TLineStore& list, int index);

// Escaping that lets any value, control characters and NUL included, stand on one line.
std::string EncodeValue(std::string_view value);
std::string DecodeValue(std::string_view text);
// Whether EncodeValue changes a value, and DecodeValue a text (both are the
// identity otherwise).
bool NeedsEncoding(std::string_view value);
bool NeedsDecoding(std::string_view text);

// Strict decimal conversion: optional sign, digits, within 32 bits.
bool ParseDecimal(std::string_view text, int* value);

// Provisional name of a new stand-alone list, "%d6-%d2" from a random number and a counter.
std::string ProvisionalListName();
