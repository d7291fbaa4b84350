/*
 * Resolves file names against the application bundle or, for absolute paths, the file system, and
 * converts property lists to and from Value trees. Reading parses a file into objects and then
 * recursively into Values; writing builds the objects again, for maps after pruning null entries.
 * Both conversions share one depth limit, so very deep nesting ends in null instead of unbounded
 * recursion. The XML half builds a whole tinyxml2 document first and then replays it as start,
 * text and end events, so the delegator has to be set before parsing.
 */
#include "kestrel/platform/apple/FileUtilsApple.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/platform/apple/SAXParser.h"
#include "platform-shims/foundation/Bundle.h"
#include "platform-shims/foundation/FileManager.h"
#include "platform-shims/foundation/Object.h"
#include "platform-shims/foundation/PropertyListSerialization.h"

#include <tinyxml2.h>

#include <ftw.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace ks {

namespace {

// Taken once with the program's static data and used for every existence test.
ns::FileManager* const fileManager = ns::FileManager::defaultManager();

// Value trees nest no deeper than a property list may.
constexpr int MAX_DEPTH = ns::PropertyListSerialization::MAX_DEPTH;

// Declared ahead because dictionaries and their children convert each other recursively.
Value valueFromObject(const ns::ObjectPtr& object, int depth);

// `depth` is the dictionary's own level and its children get one more. A child without a value
// form keeps its key, with a null Value.
Value valueFromDictionary(const ns::Dictionary& dictionary, int depth) {
    Value value;
    value.reset(Value::Type::MAP);
    ValueMap& map = value.asValueMap();
    for (const auto& [key, child] : dictionary.entries()) {
        map[key] = valueFromObject(child, depth + 1);
    }
    return value;
}

Value valueFromObject(const ns::ObjectPtr& object, int depth) {
    // The limit is inclusive: an object at MAX_DEPTH still converts, while one a level deeper
    // becomes null.
    if (!object || depth > MAX_DEPTH) return Value::Null;
    switch (object->kind()) {
    case ns::Object::Kind::STRING:
        return Value(static_cast<const ns::String&>(*object).UTF8String());
    case ns::Object::Kind::NUMBER: {
        // Booleans are numbers too, told apart only by being the two shared objects. This test has
        // to precede the type codes, or true would come back as an integer.
        if (object == ns::Number::trueValue()) return Value(true);
        if (object == ns::Number::falseValue()) return Value(false);
        const auto& number = static_cast<const ns::Number&>(*object);
        // "f" and "d" are the Objective-C type codes for float and double; other numbers fall
        // through to the integer form.
        if (std::strcmp(number.objCType(), "f") == 0) return Value(number.floatValue());
        if (std::strcmp(number.objCType(), "d") == 0) return Value(number.doubleValue());
        return Value(static_cast<int>(number.intValue())); // wider integers keep 32 bits
    }
    case ns::Object::Kind::DICTIONARY:
        return valueFromDictionary(static_cast<const ns::Dictionary&>(*object), depth);
    case ns::Object::Kind::ARRAY: {
        Value value;
        value.reset(Value::Type::VECTOR);
        ValueVector& vector = value.asValueVector();
        const auto& array = static_cast<const ns::Array&>(*object);
        vector.reserve(array.count());
        for (const ns::ObjectPtr& child : array.objects()) {
            vector.push_back(valueFromObject(child, depth + 1));
        }
        return value;
    }
    default: return Value::Null; // data, dates: no value form
    }
}

// Null for NONE and INT_KEY_MAP, which no property list can hold; the writers then fail.
ns::ObjectPtr objectFromValue(const Value& value, int depth);

// The root is level 0 and its children level 1, the same counting the readers use.
std::shared_ptr<ns::Dictionary> dictionaryFromMap(const ValueMap& map, int depth) {
    auto dictionary = ns::MutableDictionary::dictionary();
    for (const auto& [key, child] : map) {
        dictionary->setObject(objectFromValue(child, depth + 1), key);
    }
    return dictionary;
}

std::shared_ptr<ns::Array> arrayFromVector(const ValueVector& vector, int depth) {
    auto array = ns::MutableArray::array();
    for (const Value& child : vector) array->addObject(objectFromValue(child, depth + 1));
    return array;
}

ns::ObjectPtr objectFromValue(const Value& value, int depth) {
    if (depth > MAX_DEPTH) return nullptr;
    switch (value.getType()) {
    // BYTE, INTEGER and UNSIGNED have no types of their own in a property list, so all three read
    // back as int.
    case Value::Type::BYTE:
    case Value::Type::INTEGER: return ns::Number::numberWithInt(value.asInt());
    case Value::Type::UNSIGNED: return ns::Number::numberWithUnsignedInt(value.asUnsignedInt());
    case Value::Type::FLOAT: return ns::Number::numberWithFloat(value.asFloat());
    case Value::Type::DOUBLE: return ns::Number::numberWithDouble(value.asDouble());
    case Value::Type::BOOLEAN: return ns::Number::numberWithBool(value.asBool());
    case Value::Type::STRING: return ns::String::stringWithUTF8String(value.asString());
    case Value::Type::VECTOR: return arrayFromVector(value.asValueVector(), depth);
    case Value::Type::MAP: return dictionaryFromMap(value.asValueMap(), depth);
    default: return nullptr;
    }
}

// The nftw callback. remove() deletes a directory only when it is empty, so this relies on being
// called for the children first. Entries removed before a failure stay removed.
int removeEntry(const char* path, const struct stat* /*st*/, int /*flag*/, struct FTW* /*ftw*/) {
    if (::remove(path) != 0) {
        KS_LOG_INFO("Fail to remove: %s ", path);
        return 1; // ends the walk
    }
    return 0;
}

// Splits "dir/name" at its last "/": the directory keeps the "/".
void splitAtLastSlash(const std::string& path, std::string* directory, std::string* file) {
    // "ui/icons/a.png" gives "ui/icons/" and "a.png"; a bare "a.png" gives an empty directory.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        directory->clear();
        *file = path;
    } else {
        *directory = path.substr(0, slash + 1);
        *file = path.substr(slash + 1);
    }
}

} // namespace

// Holds a plain pointer, so destroying the record leaves the bundle itself alone.
struct FileUtilsApple::BundleRecord {
    ns::Bundle* bundle;
};

// An existing instance is reused. Otherwise the caller gets a new object, or null when the
// allocation fails.
FileUtils* createPlatformFileUtils() {
    if (FileUtils* existing = FileUtils::getInstance()) return existing;
    return new (std::nothrow) FileUtilsApple();
}

// The bundle record is in place before init() runs, so lookups made from there can use it.
FileUtilsApple::FileUtilsApple() : _bundle(new BundleRecord{ns::Bundle::mainBundle()}) { init(); }

FileUtilsApple::~FileUtilsApple() { _bundle.reset(); }

// A path stored in the base class wins. Otherwise this is the first user document directory with a
// "/" appended, so callers can add a file name directly; "/" alone when the system names none.
std::string FileUtilsApple::getWritablePath() const {
    std::string stored = FileUtils::getWritablePath();
    if (!stored.empty()) return stored;
    const std::vector<std::string> paths = ns::searchPathForDirectoriesInDomains(
        ns::SearchPathDirectory::DOCUMENT, ns::SearchPathDomainMask::USER, true);
    return paths.empty() ? "/" : paths.front() + "/";
}

ValueMap FileUtilsApple::getValueMapFromFile(const std::string& filename) {
    // Reads through the shared instance, which may be another object than this one, and falls back
    // to this one when there is none.
    FileUtils* shared = getInstance() ? getInstance() : this;
    const Data data = shared->getDataFromFile(filename);
    // The parser below takes an int size, so larger data is turned away before the cast could make
    // it negative. Empty data passes here and is answered with an empty map there.
    if (data.getSize() > static_cast<uint32_t>(INT_MAX)) return {};
    return getValueMapFromData(reinterpret_cast<const char*>(data.getBytes()),
                               static_cast<int>(data.getSize()));
}

ValueMap FileUtilsApple::getValueMapFromData(const char* filedata, int filesize) {
    ValueMap map;
    if (filedata == nullptr || filesize <= 0) return map;
    const ns::ObjectPtr root = ns::PropertyListSerialization::propertyListWithBytes(
        filedata, static_cast<size_t>(filesize), ns::PropertyListReadOptions::IMMUTABLE, nullptr,
        nullptr);
    // Only a dictionary root has keys to give; arrays and scalars read as an empty map.
    const auto dictionary = ns::objectAs<ns::Dictionary>(root);
    if (!dictionary) return map;
    // The root dictionary counts as level 0, so its entries start at 1.
    for (const auto& [key, child] : dictionary->entries()) map[key] = valueFromObject(child, 1);
    return map;
}

// Only another name for writeValueMapToFile, so the caller's map is pruned here as well.
bool FileUtilsApple::writeToFile(ValueMap& dict, const std::string& fullPath) {
    return writeValueMapToFile(dict, fullPath);
}

bool FileUtilsApple::writeValueMapToFile(ValueMap& dict, const std::string& fullPath) {
    if (!isUsablePath(fullPath, "writeValueMapToFile")) return false;
    // Null entries have no property list form and would make the write fail. They are removed from
    // the caller's own map, which is therefore changed even if the write then fails.
    pruneNullValues(dict);
    return dictionaryFromMap(dict, 0)->writeToFile(fullPath, true);
}

bool FileUtilsApple::writeValueVectorToFile(const ValueVector& vecData,
                                            const std::string& fullPath) {
    if (!isUsablePath(fullPath, "writeValueVectorToFile")) return false;
    return arrayFromVector(vecData, 0)->writeToFile(fullPath, true);
}

ValueVector FileUtilsApple::getValueVectorFromFile(const std::string& filename) {
    ValueVector vector;
    // Unlike the map reader, this resolves the name to a full path and lets the array class read
    // the file. A file that yields no array gives an empty vector.
    const auto array = ns::Array::arrayWithContentsOfFile(fullPathForFilename(filename));
    if (!array) return vector;
    vector.reserve(array->count());
    for (const ns::ObjectPtr& child : array->objects()) vector.push_back(valueFromObject(child, 1));
    return vector;
}

bool FileUtilsApple::createDirectory(const std::string& dirPath) {
    if (!isUsablePath(dirPath, "createDirectory")) return false;
    // An existing directory counts as success, so callers may repeat the call.
    if (isDirectoryExist(dirPath)) return true;
    ns::ErrorPtr error;
    const bool created = fileManager->createDirectoryAtPath(dirPath, true, nullptr, &error);
    if (!created && error) {
        KS_LOG_ERROR_POS("Fail to create directory \"%s\": %s", dirPath.c_str(),
                         error->localizedDescription().c_str());
    }
    return created;
}

bool FileUtilsApple::removeDirectory(const std::string& dirPath) {
    // Tested apart from the general path check so that an empty path gets its own message.
    if (dirPath.empty()) {
        KS_LOG_ERROR_POS("Fail to remove directory, path is empty!");
        return false;
    }
    if (!isUsablePath(dirPath, "removeDirectory")) return false;
    // Children before their directory, symbolic links removed rather than followed.
    return nftw(dirPath.c_str(), removeEntry, 64, FTW_DEPTH | FTW_PHYS) == 0;
}

bool FileUtilsApple::fileExistsAt(const std::string& path) const {
    if (path.empty()) return false;
    // Absolute paths are looked up in the file system and relative ones in the bundle, which wants
    // the file name and its directory separately.
    if (path[0] == '/') return fileManager->fileExistsAtPath(path);
    std::string directory;
    std::string file;
    splitAtLastSlash(path, &directory, &file);
    return !_bundle->bundle->pathForResource(file, "", directory).empty();
}

// Answers the full path of the file, or an empty string when an absolute directory does not hold
// it.
std::string FileUtilsApple::resolveInDirectory(const std::string& directory,
                                               const std::string& filename) const {
    if (!directory.empty() && directory[0] == '/') {
        // Joined without a separator, so an absolute directory has to end with "/".
        std::string fullPath = directory + filename;
        return fileManager->fileExistsAtPath(fullPath) ? fullPath : "";
    }
    std::string bundleDirectory = directory;
    const size_t dots = directory.find("..");
    // A directory that starts with ".." is passed on unchanged, since it has no leading name to
    // fold away.
    if (dots != std::string::npos && dots != 0) {
        std::vector<std::string> components;
        for (size_t begin = 0; begin <= directory.size();) {
            size_t end = directory.find('/', begin);
            if (end == std::string::npos) end = directory.size();
            // Empty pieces are skipped, so doubled and trailing slashes disappear: "res//ui/"
            // gives "res" and "ui".
            if (end > begin) components.push_back(directory.substr(begin, end - begin));
            begin = end + 1;
        }
        // Fold "name/.." pairs until none is left or a ".." leads the path.
        while (true) {
            // Takes the leftmost ".." each time, so the component before it is a real name.
            // "res/ui/../img" has it at index 2; indexes 1 and 2 are erased and "res/img" remains.
            // "a/../../b" ends as "../b", where the index is 0 and the loop stops. Each pass
            // removes two components, so the loop ends.
            size_t parent = 0;
            while (parent < components.size() && components[parent] != "..") ++parent;
            if (parent == components.size() || parent == 0) break;
            components.erase(components.begin() + static_cast<std::ptrdiff_t>(parent - 1),
                             components.begin() + static_cast<std::ptrdiff_t>(parent + 1));
        }
        bundleDirectory.clear();
        for (const std::string& component : components) {
            if (!bundleDirectory.empty()) bundleDirectory += '/';
            bundleDirectory += component;
        }
    }
    return _bundle->bundle->pathForResource(filename, "", bundleDirectory);
}

// Removes null entries at every level of nested maps and vectors. Containers that become empty are
// kept.
void FileUtilsApple::pruneNullValues(ValueMap& map) {
    for (auto it = map.begin(); it != map.end();) {
        Value& value = it->second;
        if (value.getType() == Value::Type::NONE) {
            // erase() answers the next entry, so the increment below must be skipped or that entry
            // would be missed.
            it = map.erase(it);
            continue;
        }
        if (value.getType() == Value::Type::MAP) pruneNullValues(value.asValueMap());
        if (value.getType() == Value::Type::VECTOR) pruneNullValues(value.asValueVector());
        ++it;
    }
}

void FileUtilsApple::pruneNullValues(ValueVector& vec) {
    // Later elements move up, so positions change: 1, null, 3 becomes 1, 3. Erasing first spares
    // the loop below from visiting nulls.
    std::erase_if(vec, [](const Value& value) { return value.getType() == Value::Type::NONE; });
    for (Value& value : vec) {
        if (value.getType() == Value::Type::MAP) pruneNullValues(value.asValueMap());
        if (value.getType() == Value::Type::VECTOR) pruneNullValues(value.asValueVector());
    }
}

// ---- XML events ------------------------------------------------------------------------------

// Walks a parsed document and forwards each node to the parser's delegator.
class XmlSaxHander final : public tinyxml2::XMLVisitor {
public:
    explicit XmlSaxHander(SAXParser* parser) : _parser(parser) {}

    // Builds the flat list the delegator expects: name and value in turn, closed by a null
    // pointer. For a="1" b="2" it is a, 1, b, 2, null; without attributes it is the null alone.
    // The list lives only during the callback and its strings belong to the document, so a
    // delegator that needs them later has to copy them.
    bool VisitEnter(const tinyxml2::XMLElement& element,
                    const tinyxml2::XMLAttribute* firstAttribute) override {
        std::vector<const char*> attributes;
        for (const tinyxml2::XMLAttribute* a = firstAttribute; a; a = a->Next()) {
            attributes.push_back(a->Name());
            attributes.push_back(a->Value());
        }
        attributes.push_back(nullptr);
        SAXParser::startElement(_parser, element.Value(), attributes.data());
        // True makes tinyxml2 go on into the children; false would skip them.
        return true;
    }

    bool VisitExit(const tinyxml2::XMLElement& element) override {
        SAXParser::endElement(_parser, element.Value());
        return true;
    }

    // CDATA sections arrive here too, since tinyxml2 holds them as text nodes.
    bool Visit(const tinyxml2::XMLText& text) override {
        const char* value = text.Value();
        const size_t length = std::strlen(value);
        // The handler takes an int length, so longer text is reported as INT_MAX bytes.
        SAXParser::textHandler(_parser, value,
                               static_cast<int>(length > INT_MAX ? INT_MAX : length));
        return true;
    }

    // Declarations, comments and unknown nodes are of no interest.
    bool Visit(const tinyxml2::XMLDeclaration&) override { return true; }
    bool Visit(const tinyxml2::XMLComment&) override { return true; }
    bool Visit(const tinyxml2::XMLUnknown&) override { return true; }

private:
    SAXParser* _parser;
};

SAXParser::SAXParser() = default;

SAXParser::~SAXParser() = default;

// The encoding is ignored and there is nothing to set up, so this succeeds for any argument.
bool SAXParser::init(const char* /*encoding*/) { return true; }

void SAXParser::setDelegator(SAXDelegator* delegator) { _delegator = delegator; }

// False without a FileUtils instance or when the file yields no data. The data stays alive until
// the parse below returns.
bool SAXParser::parse(const std::string& filename) {
    FileUtils* fileUtils = FileUtils::getInstance();
    if (!fileUtils) return false;
    const Data data = fileUtils->getDataFromFile(filename);
    if (data.isEmpty()) return false;
    return parse(reinterpret_cast<const char*>(data.getBytes()), data.getSize());
}

bool SAXParser::parse(const char* xmlData, size_t dataLength) {
    // The first argument has tinyxml2 decode entities; the second keeps whitespace inside text as
    // written instead of collapsing it.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    // Null or empty input leaves the document empty, and the walk then sends no events.
    if (xmlData != nullptr && dataLength > 0) document.Parse(xmlData, dataLength);
    XmlSaxHander handler(this);
    return document.Accept(&handler);
}

// `ctx` has to be the SAXParser itself. It is passed on unchanged, so the delegator can tell which
// parser is calling; without a delegator the event is dropped.
void SAXParser::startElement(void* ctx, const char* name, const char** atts) {
    auto* parser = static_cast<SAXParser*>(ctx);
    if (parser->_delegator) parser->_delegator->onStartElement(ctx, name, atts);
}

void SAXParser::endElement(void* ctx, const char* name) {
    auto* parser = static_cast<SAXParser*>(ctx);
    if (parser->_delegator) parser->_delegator->onEndElement(ctx, name);
}

// `len` counts bytes, not characters.
void SAXParser::textHandler(void* ctx, const char* s, int len) {
    auto* parser = static_cast<SAXParser*>(ctx);
    if (parser->_delegator) parser->_delegator->onText(ctx, s, len);
}

} // namespace ks
