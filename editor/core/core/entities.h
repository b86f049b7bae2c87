// Characters that HTML writes as entities: the accented Latin letters, which
// a whole document converts to entities and back, and the special characters
// of the character bar.
#pragma once

#include <QString>

#include <functional>
#include <span>

namespace pennwick {

class EditorBase;

struct CharEntity {
    char16_t character;
    const char* entity;
    const char* hint;
};
// The 62 accented letters: 32 lower case, then 30 upper case.
std::span<const CharEntity> ExtendedCharacters();
inline constexpr int kLowerCaseExtended = 32;

struct SpecialCharEntity {
    const char* caption;  // what the button shows ("&&" for an ampersand)
    const char* entity;
    const char* hint;
};
// The 24 special characters of the character bar.
std::span<const SpecialCharEntity> SpecialCharacters();

// Every accented letter to its entity (or back), entry by entry in table
// order with case matched; the number of replacements. PROGRESS gets the
// number of entries done after each one.
int ConvertExtendedCharsText(QString& text, bool toEntities, const std::function<void(int)>& progress = {});
int ConvertExtendedChars(EditorBase& editor, bool toEntities, const std::function<void(int)>& progress = {});

}  // namespace pennwick
