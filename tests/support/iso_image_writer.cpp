/*
 * Builds an ISO 9660 image in memory from files, folders and links that are collected first and
 * interpreted when Build runs. Build turns the paths into a tree of nodes, gives folders and then
 * files their sectors, and copies directory records and file data into one buffer. Placement has
 * to finish before writing, because a directory record holds the sector and size of what it names.
 * Raw output wraps the finished plain image sector by sector.
 */
#include "iso_image_writer.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace TestIso {

namespace {

constexpr uint32_t kSector = 2048;

// Children are held by unique_ptr, so a Node pointer stays good while siblings are added. The data
// pointer is borrowed from the writer's file list, which Build does not change.
struct Node {
    std::string name, path;
    bool dir = false;
    const std::vector<uint8_t>* data = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    std::vector<std::pair<std::string, std::string>> links; // name -> target folder path
    uint32_t lba = 0, size = 0;
};

// Finds or creates, so two paths sharing a folder share its node. The dir flag counts only on
// creation; an existing node keeps its own.
Node* Child(Node* parent, const std::string& name, bool dir)
{
    for (auto& c : parent->children)
        if (c->name == name)
            return c.get();
    parent->children.push_back(std::make_unique<Node>());
    Node* n = parent->children.back().get();
    n->name = name;
    n->dir = dir;
    n->path = parent->path.empty() ? name : parent->path + "/" + name;
    return n;
}

// For "a/b/c" this visits or makes folders a and b, then c as a folder or file according to
// lastIsDir.
Node* Walk(Node* root, const std::string& path, bool lastIsDir)
{
    Node* at = root;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const bool last = slash == std::string::npos;
        at = Child(at, part, last ? lastIsDir : true);
        if (last)
            break;
        start = slash + 1;
    }
    return at;
}

// Stores the value twice, little-endian then big-endian: 18 becomes 12 00 00 00 00 00 00 12 in
// hex.
void Both32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        p[i] = uint8_t(v >> (8 * i));
        p[7 - i] = uint8_t(v >> (8 * i));
    }
}

void Both16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

std::vector<uint8_t> Record(const std::string& name, uint32_t lba, uint32_t size, bool dir)
{
    // Rounds 33 bytes plus the name up to an even length: a 1-byte name gives 34, a 4-byte name
    // 38. The length must fit the single byte r[0], which allows names of up to 221 bytes.
    const size_t len = (33 + name.size() + 1) & ~size_t(1);
    std::vector<uint8_t> r(len, 0);
    r[0] = uint8_t(len);
    Both32(&r[2], lba);
    Both32(&r[10], size);
    r[25] = dir ? 2 : 0;
    Both16(&r[28], 1);
    r[32] = uint8_t(name.size());
    memcpy(&r[33], name.data(), name.size());
    return r;
}

// Looks up without creating, unlike Walk: the empty path is the root, and a missing part gives
// null.
Node* Find(Node* root, const std::string& path)
{
    if (path.empty())
        return root;
    Node* at = root;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        Node* next = nullptr;
        for (auto& c : at->children)
            if (c->name == part)
                next = c.get();
        if (!next)
            return nullptr;
        at = next;
        if (slash == std::string::npos)
            return at;
        start = slash + 1;
    }
}

// The directory's bytes, records never crossing a sector.
std::vector<uint8_t> DirBytes(Node* root, Node* d, Node* parent)
{
    std::vector<std::vector<uint8_t>> recs;
    // The one-byte names 0 and 1 stand for the folder itself and its parent. The root is passed as
    // its own parent.
    recs.push_back(Record(std::string(1, '\0'), d->lba, d->size, true));
    recs.push_back(Record(std::string(1, '\1'), parent->lba, parent->size, true));
    for (auto& c : d->children)
        recs.push_back(Record(c->dir ? c->name : c->name + ";1", c->lba, c->size, c->dir));
    // A link is just a directory record with the target's sector and size, not a node, so a link
    // to an ancestor cannot make the tree walks loop. An unknown target gives sector 0 and size 0.
    for (auto& l : d->links) {
        Node* t = Find(root, l.second);
        recs.push_back(Record(l.first, t ? t->lba : 0, t ? t->size : 0, true));
    }
    std::vector<uint8_t> out;
    for (auto& r : recs) {
        // At a sector boundary room is a full 2048, so no padding is added. With 2040 bytes
        // written, a 40-byte record first gets 8 zero bytes.
        const size_t room = kSector - out.size() % kSector;
        if (r.size() > room)
            out.resize(out.size() + room, 0);
        out.insert(out.end(), r.begin(), r.end());
    }
    out.resize((out.size() + kSector - 1) / kSector * kSector, 0);
    return out;
}

// Rounds up: 1 byte takes one sector, 2049 take two, and 0 take none, so an empty file shares its
// start sector with whatever comes next.
uint32_t Sectors(size_t bytes) { return uint32_t((bytes + kSector - 1) / kSector); }

// Repeats the packing of DirBytes on lengths alone, since sectors are not known yet. The two must
// agree on padding, name suffixes and links, or the space reserved differs from the bytes Emit
// copies.
size_t CountRecordsBytes(Node* d)
{
    size_t n = 0;
    size_t used = 0;
    auto add = [&](size_t len) {
        if (len > kSector - used % kSector)
            used += kSector - used % kSector;
        used += len;
    };
    add(34);
    add(34);
    // The 2 extra bytes are the ";1" that DirBytes appends to file names.
    for (auto& c : d->children)
        add((33 + (c->dir ? c->name.size() : c->name.size() + 2) + 1) & ~size_t(1));
    for (auto& l : d->links)
        add((33 + l.first.size() + 1) & ~size_t(1));
    n = (used + kSector - 1) / kSector * kSector;
    return n;
}

// Numbers a folder before its subfolders and advances next past each, so the directories form one
// run ahead of the file data.
void PlaceDirs(Node* d, uint32_t& next)
{
    d->size = uint32_t(CountRecordsBytes(d));
    d->lba = next;
    next += Sectors(d->size);
    for (auto& c : d->children)
        if (c->dir)
            PlaceDirs(c.get(), next);
}

void PlaceFiles(Node* d, uint32_t& next)
{
    for (auto& c : d->children) {
        if (c->dir) {
            PlaceFiles(c.get(), next);
        } else {
            c->size = uint32_t(c->data->size());
            c->lba = next;
            next += Sectors(c->size);
        }
    }
}

// Needs sectors and sizes in place for the whole tree, as records also describe children and link
// targets. Layout is optional and keyed by the node's path.
void Emit(Node* root, Node* d, Node* parent, std::vector<uint8_t>& img, Layout* layout)
{
    if (layout) {
        layout->lba[d->path] = d->lba;
        layout->size[d->path] = d->size;
    }
    const std::vector<uint8_t> bytes = DirBytes(root, d, parent);
    memcpy(&img[size_t(d->lba) * kSector], bytes.data(), bytes.size());
    for (auto& c : d->children) {
        if (c->dir) {
            Emit(root, c.get(), d, img, layout);
        } else {
            if (layout) {
                layout->lba[c->path] = c->lba;
                layout->size[c->path] = c->size;
            }
            // An empty file at the end has a start sector equal to the image's sector count, so
            // indexing the image there would be out of range.
            if (!c->data->empty())
                memcpy(&img[size_t(c->lba) * kSector], c->data->data(), c->data->size());
        }
    }
}

} // namespace

// When a path is added twice as a file, Build points the same node at the later data.
void IsoImageWriter::AddFile(const std::string& path, std::vector<uint8_t> data)
{
    files_.emplace_back(path, std::move(data));
}

void IsoImageWriter::AddDir(const std::string& path) { dirs_.push_back(path); }

// The folder `dir` must exist by the time Build runs, through AddDir or a file's path; the order
// of the Add calls does not matter.
void IsoImageWriter::AddLink(const std::string& dir, const std::string& name, const std::string& target)
{
    links_.push_back({dir, {name, target}});
}

std::vector<uint8_t> IsoImageWriter::Build(bool raw, Layout* layout) const
{
    Node root;
    root.dir = true;
    for (const auto& d : dirs_)
        Walk(&root, d, true);
    for (const auto& f : files_)
        Walk(&root, f.first, false)->data = &f.second;
    for (const auto& l : links_)
        Find(&root, l.first)->links.push_back(l.second);
    // Sectors 0 to 15 stay zero, 16 holds the volume descriptor and 17 the terminator, so content
    // starts at 18.
    uint32_t next = 18;
    PlaceDirs(&root, next);
    PlaceFiles(&root, next);
    std::vector<uint8_t> img(size_t(next) * kSector, 0);
    Emit(&root, &root, &root, img, layout);

    uint8_t* pvd = &img[16 * kSector];
    pvd[0] = 1;
    memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    memset(pvd + 8, ' ', 32);
    memset(pvd + 40, ' ', 32);
    memcpy(pvd + 40, "TESTLAND", 8);
    Both32(pvd + 80, next);
    Both16(pvd + 120, 1);
    Both16(pvd + 124, 1);
    Both16(pvd + 128, uint16_t(kSector));
    // A one-byte name makes this record exactly the 34 bytes copied. The path table fields are
    // left zero, so readers must start from this record.
    const std::vector<uint8_t> rootRec = Record(std::string(1, '\0'), root.lba, root.size, true);
    memcpy(pvd + 156, rootRec.data(), 34);
    pvd[881] = 1;
    uint8_t* end = &img[17 * kSector];
    end[0] = 255;
    memcpy(end + 1, "CD001", 5);
    end[6] = 1;

    if (!raw)
        return img;
    // Bytes 0 to 15 are sync, address and mode, then come 2048 data bytes; the last 288 stay zero.
    std::vector<uint8_t> out(size_t(next) * 2352, 0);
    for (uint32_t s = 0; s < next; s++) {
        uint8_t* sec = &out[size_t(s) * 2352];
        sec[0] = 0;
        memset(sec + 1, 0xFF, 10);
        sec[11] = 0;
        // Addresses count 75 sectors a second and start at two seconds: sector 16 gives 166, which
        // is 00:02:16, stored as BCD bytes 00 02 16.
        const uint32_t at = s + 150;
        auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
        sec[12] = bcd(at / 75 / 60);
        sec[13] = bcd(at / 75 % 60);
        sec[14] = bcd(at % 75);
        sec[15] = 1;
        memcpy(sec + 16, &img[size_t(s) * kSector], kSector);
    }
    return out;
}

bool Save(const std::string& path, const std::vector<uint8_t>& image)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(image.data(), 1, image.size(), f) == image.size();
    // The file is closed even after a short write, and the close must succeed too because buffered
    // data may be flushed there.
    return fclose(f) == 0 && ok;
}

} // namespace TestIso
