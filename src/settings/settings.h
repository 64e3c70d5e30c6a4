#pragma once

// The user's settings: one table of the settings file's keys (settings::keys) and one
// process-wide value per key, named by its key. All keys live in the section "Conf". The main
// window owns five keys, the advanced settings window twenty-three, and the main window's place
// on the screen two; each owner saves only its own keys and leaves the others untouched.
//
// Flags hold the number that was read (1 means on, 0 off; another number is kept as read,
// and the layout code tests for exactly 1). Texts are UTF-8.
//
// A new key takes its value below, its row in the table and a control on its owner's form.

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Each value holds its key's default from start-up on (settings::resetToDefaults).
inline std::string saveroompath; // base folder for saved files, ends with the separator
inline int cjtime;               // batch interval in seconds
inline int iscover;
inline int isaudio;
inline int isfailert;

inline int issitesave;
inline int isbatchdel;
inline int istest;
inline int isdatesave;
inline std::string datetype;
inline int isautobh;
inline int isautobhpre;
inline std::string autobh;
inline int isshoturl;
inline int isglsmall;
inline std::string glsmall;
inline int isautoopen;
inline int isautofolder;
inline int isvideoid;
inline std::string isvideoidstr;
inline int isddfolder;
inline int isgpu;
inline int ishistory;
inline int isskipdone;        // pass over a link whose history row and saved video are there
inline std::string proxy;     // "http://host:port" or "socks5://host:port"; empty: none
inline int isfixedwait;       // the data wait runs its fixed rounds of 2 s instead of watching
inline int videoquality;      // "画质": 0 the best rendition, 1 the best H.264 one
inline int isjitter;          // the pause between links is a random one around cjtime
inline int listlimit;         // "列表最多作品数": the most items a list link gives; 0 all
inline std::string listsince; // "只下载此日期之后发布的作品": YYYY-MM-DD; empty for all
inline int parallel;          // "同时处理链接数": links run at once, 1 to 8

inline int formleft; // the main window's outer top-left corner, where the user left it
inline int formtop;

namespace settings {

inline constexpr std::string_view kSection = "Conf";

enum class Type
{
    Flag,
    Integer,
    Text
};

// Who reads and saves a key: the main window's controls, the advanced settings window, or
// the main window's place (saved when the window closes).
enum class Owner
{
    MainWindowSettings,
    AdvancedSettings,
    MainWindowPlace
};

struct Key
{
    std::string_view name;
    Type type;
    int defaultValue; // texts default to empty
    Owner owner;
    int readPosition;  // place in the owner's read order, from 0
    int writePosition; // place in the owner's write order, from 0
    std::variant<int*, std::string*> value;
};

inline constexpr Owner kMain = Owner::MainWindowSettings;
inline constexpr Owner kAdvanced = Owner::AdvancedSettings;
inline constexpr Owner kPlace = Owner::MainWindowPlace;

// The main window's designed place on the screen.
inline constexpr int kDesignedLeft = 411;
inline constexpr int kDesignedTop = 154;

// Name, type, default, owner, read position, write position, value.
inline constexpr Key keys[] = {
    {"saveroompath", Type::Text, 0, kMain, 4, 0, &saveroompath},
    {"cjtime", Type::Integer, 0, kMain, 0, 1, &cjtime},
    {"iscover", Type::Flag, 1, kMain, 2, 2, &iscover},
    {"isaudio", Type::Flag, 1, kMain, 1, 3, &isaudio},
    {"isfailert", Type::Flag, 1, kMain, 3, 4, &isfailert},

    {"issitesave", Type::Flag, 0, kAdvanced, 0, 0, &issitesave},
    {"isbatchdel", Type::Flag, 1, kAdvanced, 1, 1, &isbatchdel},
    {"istest", Type::Flag, 0, kAdvanced, 2, 2, &istest},
    {"isdatesave", Type::Flag, 0, kAdvanced, 3, 3, &isdatesave},
    {"datetype", Type::Text, 0, kAdvanced, 11, 12, &datetype},
    {"isautobh", Type::Flag, 0, kAdvanced, 4, 4, &isautobh},
    {"isautobhpre", Type::Flag, 0, kAdvanced, 5, 5, &isautobhpre},
    {"autobh", Type::Text, 0, kAdvanced, 12, 13, &autobh},
    {"isshoturl", Type::Flag, 0, kAdvanced, 6, 6, &isshoturl},
    {"isglsmall", Type::Flag, 0, kAdvanced, 7, 7, &isglsmall},
    {"glsmall", Type::Text, 0, kAdvanced, 13, 14, &glsmall},
    {"isautoopen", Type::Flag, 1, kAdvanced, 8, 8, &isautoopen},
    {"isautofolder", Type::Flag, 0, kAdvanced, 9, 9, &isautofolder},
    {"isvideoid", Type::Flag, 0, kAdvanced, 10, 10, &isvideoid},
    {"isvideoidstr", Type::Text, 0, kAdvanced, 14, 15, &isvideoidstr},
    {"isddfolder", Type::Flag, 0, kAdvanced, 15, 11, &isddfolder},
    {"isgpu", Type::Flag, 0, kAdvanced, 16, 16, &isgpu},
    {"ishistory", Type::Flag, 1, kAdvanced, 17, 17, &ishistory},
    {"isskipdone", Type::Flag, 0, kAdvanced, 18, 18, &isskipdone},
    {"proxy", Type::Text, 0, kAdvanced, 19, 19, &proxy},
    {"isfixedwait", Type::Flag, 0, kAdvanced, 20, 20, &isfixedwait},
    {"videoquality", Type::Integer, 0, kAdvanced, 21, 21, &videoquality},
    {"isjitter", Type::Flag, 0, kAdvanced, 22, 22, &isjitter},
    {"parallel", Type::Integer, 3, kAdvanced, 23, 23, &parallel},
    {"listlimit", Type::Integer, 0, kAdvanced, 24, 24, &listlimit},
    {"listsince", Type::Text, 0, kAdvanced, 25, 25, &listsince},

    {"formleft", Type::Integer, kDesignedLeft, kPlace, 0, 0, &formleft},
    {"formtop", Type::Integer, kDesignedTop, kPlace, 1, 1, &formtop},
};

enum class Order
{
    Read,
    Write
};

// The owner's keys in its read or its write order.
std::vector<const Key*> keysInOrder(Owner owner, Order order);

// The value of a flag or integer key, and of a text key, by the key's name. Throw
// std::out_of_range for a name that is not a key of that kind.
int numberOf(std::string_view name);
const std::string& textOf(std::string_view name);

// Every key's value at one moment, by name: what the settings are passed down as, so that code
// below the windows reads no settings value of its own.
struct Snapshot
{
    std::map<std::string, int, std::less<>> numbers;       // flag and integer keys
    std::map<std::string, std::string, std::less<>> texts; // text keys
    // Throw std::out_of_range for a name that is not a key of that kind.
    int number(std::string_view name) const;
    const std::string& text(std::string_view name) const;
};
Snapshot snapshot();

// Resets every value to its key's default (as if the settings file were missing).
void resetToDefaults();

// Where an owner's keys are read from and written to, all in the section "Conf".
class KeyStore
{
public:
    virtual ~KeyStore() = default;
    virtual int readInteger(std::string_view key, int def) const = 0;
    virtual std::string readString(std::string_view key) const = 0;
    virtual void writeInteger(std::string_view key, int value) = 0;
    virtual void writeString(std::string_view key, const std::string& value) = 0;
};

// Read the owner's keys, in its read order, into their values; a missing file, section or
// key, or a number that does not parse, gives the key's default.
void load(Owner owner, const KeyStore& store);
void loadMainWindowSettings(const std::string& configFile);
void loadAdvancedSettings(const std::string& configFile);
void loadMainWindowPlace(const std::string& configFile);

// Write the owner's keys from their values, one by one, in its write order. The file's
// writes throw std::runtime_error with the store's message when the file cannot be written;
// the values keep what they hold.
void save(Owner owner, KeyStore& store);
void saveMainWindowSettings(const std::string& configFile);
void saveAdvancedSettings(const std::string& configFile);
void saveMainWindowPlace(const std::string& configFile);

// What an owner's setting controls hold, by key name.
struct Inputs
{
    std::map<std::string, bool, std::less<>> checks;       // flag keys: the box is checked
    std::map<std::string, std::string, std::less<>> texts; // integer and text keys: the box
};

// Takes the owner's controls into its values. A flag without a box gets its default; texts
// are trimmed of blanks and control characters; an integer that is not one is stored as 0.
// An empty isvideoidstr box keeps the previous value, every other empty box clears its text.
void takeInputs(Owner owner, const Inputs& inputs);

// The one-direction rule for a check box shown from a stored flag: a box whose form default
// is on is cleared only by a stored 0, one whose default is off is set only by a stored 1.
bool checkedFromStored(int stored, bool formDefault);

// Gives the values their defaults before anything reads them; in this header so that every
// program using a value runs it.
inline const bool defaultsAtStartUp = (resetToDefaults(), true);

} // namespace settings
