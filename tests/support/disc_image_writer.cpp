/*
 * Builds a disc image in memory from a list of paths and their bytes. Build splits the paths into
 * a tree of nodes, flattens it into the numbered entries of the file table, and then writes the
 * header words, the entries and each file's data, with the names copied in last. The entry numbers
 * tie these steps together: parents, directory ends and the layout handed back all refer to them.
 * Numbers in the image are big-endian.
 */
#include "disc_image_writer.h"

#include <memory>

#include "test_env.h"

namespace TestDisc {

namespace {

struct Node {
    std::string name;
    bool dir = false;
    const std::vector<uint8_t>* data = nullptr;
    std::string path;
    std::vector<std::unique_ptr<Node>> children;
};

// Finds or adds a child by name and kind, so paths that share a directory share its node, and a
// path added twice ends up with the later data. Children are held by pointer, which keeps the
// returned node in place while the list grows.
Node* Child(Node* parent, const std::string& name, bool dir, const std::string& path)
{
    for (auto& c : parent->children)
        if (c->name == name && c->dir == dir)
            return c.get();
    parent->children.push_back(std::make_unique<Node>());
    Node* n = parent->children.back().get();
    n->name = name;
    n->dir = dir;
    n->path = path;
    return n;
}

struct Flat {
    const Node* node;
    uint32_t parent;
    uint32_t end = 0;
};

// Lists a node before its children and records where its subtree stops. For a/x and b the entries
// are root 0, a 1, x 2, b 3; the end is 4 for the root and 3 for a. The end is set through the
// index because the recursion may move the vector's storage.
void Flatten(const Node* n, uint32_t parent, std::vector<Flat>& out)
{
    uint32_t me = static_cast<uint32_t>(out.size());
    out.push_back({n, parent});
    for (auto& c : n->children)
        Flatten(c.get(), me, out);
    out[me].end = static_cast<uint32_t>(out.size());
}

// Rounds up to a multiple of `a`, which must be a power of two: 0x455 to 32 gives 0x460.
uint32_t Align(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

} // namespace

void PutBE32(std::vector<uint8_t>& image, size_t offset, uint32_t value)
{
    if (image.size() < offset + 4)
        image.resize(offset + 4);
    image[offset] = static_cast<uint8_t>(value >> 24);
    image[offset + 1] = static_cast<uint8_t>(value >> 16);
    image[offset + 2] = static_cast<uint8_t>(value >> 8);
    image[offset + 3] = static_cast<uint8_t>(value);
}

uint32_t GetBE32(const std::vector<uint8_t>& image, size_t offset)
{
    return (uint32_t(image[offset]) << 24) | (uint32_t(image[offset + 1]) << 16) |
           (uint32_t(image[offset + 2]) << 8) | image[offset + 3];
}

void DiscImageWriter::AddFile(const std::string& path, std::vector<uint8_t> data)
{
    files_.emplace_back(path, std::move(data));
}

std::vector<uint8_t> DiscImageWriter::Build(Layout* layout) const
{
    Node root;
    root.dir = true;
    for (auto& [path, data] : files_) {
        Node* cur = &root;
        size_t start = 0;
        for (;;) {
            size_t slash = path.find('/', start);
            std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            std::string sofar = path.substr(0, slash);
            if (slash == std::string::npos) {
                Child(cur, part, false, sofar)->data = &data;
                break;
            }
            cur = Child(cur, part, true, sofar);
            start = slash + 1;
        }
    }
    std::vector<Flat> flat;
    Flatten(&root, 0, flat);

    std::vector<uint8_t> names;
    std::vector<uint32_t> nameOff(flat.size(), 0);
    // The root, entry 0, has no name in the table, so the names start with entry 1, each ended by
    // a zero byte.
    for (size_t i = 1; i < flat.size(); i++) {
        nameOff[i] = static_cast<uint32_t>(names.size());
        names.insert(names.end(), flat[i].node->name.begin(), flat[i].node->name.end());
        names.push_back(0);
    }
    const uint32_t fstOffset = 0x440;
    const uint32_t fstSize = static_cast<uint32_t>(flat.size() * 12 + names.size());
    uint32_t dataAt = Align(fstOffset + fstSize, 32);

    // Sized past the whole table at once, so file data can be appended behind it while the entries
    // are filled in.
    std::vector<uint8_t> image(dataAt, 0);
    for (size_t i = 0; i < 6 && i < gameId_.size(); i++)
        image[i] = static_cast<uint8_t>(gameId_[i]);
    PutBE32(image, 0x1C, 0xC2339F3D);
    PutBE32(image, 0x424, fstOffset);
    PutBE32(image, 0x428, fstSize);

    Layout lay;
    lay.fstOffset = fstOffset;
    lay.fstSize = fstSize;
    lay.entries = static_cast<uint32_t>(flat.size());
    for (size_t i = 0; i < flat.size(); i++) {
        const Node* n = flat[i].node;
        size_t rec = fstOffset + 12 * i;
        // The top byte marks a directory and the low 24 bits hold the name's offset.
        PutBE32(image, rec, (n->dir ? 0x01000000u : 0u) | nameOff[i]);
        if (n->dir) {
            PutBE32(image, rec + 4, flat[i].parent);
            PutBE32(image, rec + 8, flat[i].end);
        } else {
            uint32_t off = Align(static_cast<uint32_t>(image.size()), 32);
            image.resize(off, 0);
            image.insert(image.end(), n->data->begin(), n->data->end());
            PutBE32(image, rec + 4, off);
            PutBE32(image, rec + 8, static_cast<uint32_t>(n->data->size()));
            lay.dataOffset[n->path] = off;
        }
        if (i > 0)
            lay.index[n->path] = static_cast<uint32_t>(i);
    }
    std::copy(names.begin(), names.end(), image.begin() + fstOffset + flat.size() * 12);
    if (layout)
        *layout = lay;
    return image;
}

bool Save(const std::string& path, const std::vector<uint8_t>& image) { return TestEnv::WriteFile(path, image); }

} // namespace TestDisc
