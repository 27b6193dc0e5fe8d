// The module's resources as the host reads them, rebuilt byte by byte from their layouts, and
// checks of the layouts whose contents (translations, icons, text fields) the module chooses.
// Written independently of the resource generator, so that the two have to agree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace layouts {

typedef std::vector<uint8_t> Bytes;

constexpr uint16_t LANGUAGE_GERMAN = 1031;
constexpr uint16_t LANGUAGE_ENGLISH = 1033;
constexpr uint16_t LANGUAGE_SPANISH = 1034;
constexpr uint16_t LANGUAGE_FRENCH = 1036;
constexpr uint16_t LANGUAGE_ITALIAN = 1040;
constexpr uint16_t LANGUAGE_JAPANESE = 1041;

// The property list with the given effect name and category (bytes in the language's code
// page): every byte of the layout, padding included.
Bytes property_list(const std::string& name, const std::string& category);

// The texts of properties 2 ("name") and 3 ("catg") as stored, or false when the data is too
// short to hold them where the layout puts them.
bool property_list_texts(const Bytes& pipl, std::string& name, std::string& category);

// Checks of the other layouts; each returns "" when the data fits, else the first problem.
std::string check_string_table(const Bytes& lstr);
std::string check_picture(const Bytes& pict);
std::string check_version(const Bytes& version);

// The texts of a string table that passed check_string_table.
std::vector<std::string> string_table_texts(const Bytes& lstr);

}  // namespace layouts
