/*
 * Reads the headers of a 7z archive and decodes its folders on several threads, handing the data
 * over in archive order. Open turns the headers into items and one Plan per folder; what it does
 * not handle makes a parser throw Doubt or Open return false. A Decoder then runs one walker
 * thread, which cuts the plans into jobs, and up to eight workers, which decode jobs into pieces
 * of memory. The reader calls Next, which draws on Raw and, for x86 folders, passes the data
 * through a second liblzma decoder. Threads and reader meet in Decoder::State under one lock and
 * one condition variable, and the order of the jobs is the order of the output.
 */
#include "sevenzip.h"

#include <cstdlib>
#include <cstring>
#include <deque>

#include <libdeflate.h>
#include <lzma.h>

namespace sevenzip {

uint32_t Crc32(uint32_t crc, const void* data, size_t size) { return libdeflate_crc32(crc, data, size); }

namespace {

// Anything unexpected while reading headers: the archive goes to libarchive.
struct Doubt {};

// Offsets stored in the archive count from the end of this start header, so it is added to them to
// get file positions.
constexpr uint64_t kSignatureSize = 32;
constexpr uint64_t kHeaderLimit = 256u << 20;  // a larger header is left to libarchive
constexpr uint64_t kJobTarget = 8u << 20;      // small LZMA2 blocks are decoded together up to this
constexpr uint64_t kStoredSlice = 16u << 20;   // stored folders are read in slices of this
constexpr size_t kPiece = 1u << 20;            // decoded data is handed over in pieces of this
// With eight workers the window is nine jobs, so the queued pieces are bounded at about 9 * 64
// MiB.
constexpr size_t kPiecesPerJob = 64;           // ... and a job holds at most this many at once
constexpr DWORD kReadSize = 1u << 20;

// The ids that Number() results are compared with. Among the file properties an id without a case
// is skipped by its size; in the stream sections an unexpected one throws Doubt.
enum Property : uint8_t {
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCrc = 0x0A,
    kFolder = 0x0B,
    kCodersUnpackSize = 0x0C,
    kNumUnpackStream = 0x0D,
    kEmptyStream = 0x0E,
    kEmptyFile = 0x0F,
    kAnti = 0x10,
    kName = 0x11,
    kWinAttributes = 0x15,
    kEncodedHeader = 0x17,
    kDummy = 0x19,
};

// A cursor over borrowed memory, which must outlive it and the pointers Take returns. Reads go
// through Byte or Take, which check what is left first, so p does not pass end and a short header
// ends in Doubt.
struct Bytes {
    const uint8_t* p;
    const uint8_t* end;

    uint8_t Byte() {
        if (p >= end)
            throw Doubt();
        return *p++;
    }
    const uint8_t* Take(uint64_t n) {
        // n is compared with the bytes left, not added to p first, so a huge length from the
        // header cannot wrap the pointer.
        if (n > (uint64_t)(end - p))
            throw Doubt();
        const uint8_t* at = p;
        p += n;
        return at;
    }
    uint32_t U32() {
        uint32_t v;
        memcpy(&v, Take(4), 4);
        return v;
    }
    // The archive's variable-length number: the leading one bits of the
    // first byte count the bytes that follow.
    uint64_t Number() {
        // The bits of the first byte below the run of ones are the top of the value; the bytes
        // that follow are its low part, lowest first. For 0x81 0x02, the first bit takes in 0x02,
        // the next bit is clear, and the remaining 0x01 is shifted by 8: 0x0102, or 258. A first
        // byte of 0xFF leaves no bits of its own and takes eight bytes.
        uint8_t first = Byte(), mask = 0x80;
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            if (!(first & mask))
                return value | ((uint64_t)(first & (mask - 1)) << (8 * i));
            value |= (uint64_t)Byte() << (8 * i);
            mask >>= 1;
        }
        return value;
    }
    // A number used to size a vector or a loop. The limit is checked before the caller allocates,
    // so a damaged count cannot ask for an absurd amount of memory.
    size_t Count(uint64_t limit) {
        uint64_t n = Number();
        if (n > limit)
            throw Doubt();
        return (size_t)n;
    }
    void Expect(uint8_t id) {
        if (Number() != id)
            throw Doubt();
    }
};

// Reads n flags, highest bit first, using whole bytes: ten flags take two. The bytes 0xA0 0x40 set
// flags 0, 2 and 9. With n of zero nothing is read.
std::vector<bool> Bits(Bytes& b, size_t n) {
    std::vector<bool> bits(n);
    uint8_t byte = 0, mask = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!mask) {
            byte = b.Byte();
            mask = 0x80;
        }
        bits[i] = (byte & mask) != 0;
        mask >>= 1;
    }
    return bits;
}

// A nonzero first byte says that the flags are all set and no bitmap follows; zero says that the
// bitmap comes next.
std::vector<bool> Defined(Bytes& b, size_t n) { return b.Byte() ? std::vector<bool>(n, true) : Bits(b, n); }

struct Digests {
    std::vector<bool> defined;
    std::vector<uint32_t> crc;
};

// CRC values are stored just for the defined entries, so the bitmap has to be read first. The
// others keep a crc of 0, which means nothing without its flag.
Digests ReadDigests(Bytes& b, size_t n) {
    Digests d;
    d.defined = Defined(b, n);
    d.crc.resize(n);
    for (size_t i = 0; i < n; ++i)
        if (d.defined[i])
            d.crc[i] = b.U32();
    return d;
}

struct Coder {
    std::vector<uint8_t> id, props;
};

struct Folder {
    std::vector<Coder> coders;  // each with one input and one output
    bool simple = true;         // false: coders with several streams, or bound otherwise than in a chain
    // Stream numbers run across the folder's coders. When every coder has one input and one
    // output, they equal the coder's index, which Open relies on.
    std::vector<std::pair<uint64_t, uint64_t>> binds;  // (input, output)
    std::vector<uint64_t> unpackSizes;                 // per output
    uint64_t unpackSize = 0;
    bool crcDefined = false;
    uint32_t crc = 0;
    // Stays 1 when the archive gives no substream counts: the folder is then one file's data.
    size_t substreams = 1;
    // An absolute position in the file, filled in by ReadStreams once the pack sizes are known.
    uint64_t packOffset = 0, packSize = 0;
};

struct Streams {
    uint64_t packPos = 0;
    std::vector<uint64_t> packSizes;
    std::vector<Folder> folders;
    // This and the next two vectors run in parallel, one entry per substream. Open deals them out
    // to the items in the same order.
    std::vector<uint64_t> sizes;  // substreams, folder after folder
    std::vector<bool> crcDefined;
    std::vector<uint32_t> crcs;
};

void ReadPackInfo(Bytes& b, Streams& s) {
    s.packPos = b.Number();
    s.packSizes.resize(b.Count(1u << 24));
    for (uint64_t id; (id = b.Number()) != kEnd;) {
        if (id == kSize) {
            for (uint64_t& size : s.packSizes)
                size = b.Number();
        } else if (id == kCrc) {
            // The packed CRCs are not kept, but they must be read so that the cursor reaches the
            // next id.
            ReadDigests(b, s.packSizes.size());
        } else {
            throw Doubt();
        }
    }
}

// Reads the coders, then the bindings between them, then the indexes of the packed inputs. The low
// four bits of a coder's flags give the length of its id, 0x10 announces stream counts and 0x20
// properties. For example, flags 0x21 mean a one-byte id followed by a property size and the
// properties.
void ReadFolder(Bytes& b, Folder& f) {
    size_t coders = b.Count(64);
    uint64_t ins = 0, outs = 0;
    for (size_t i = 0; i < coders; ++i) {
        uint8_t flags = b.Byte();
        if (flags & 0x80)  // alternative methods: never written
            throw Doubt();
        Coder c;
        const uint8_t* id = b.Take(flags & 0x0F);
        c.id.assign(id, id + (flags & 0x0F));
        uint64_t in = 1, out = 1;
        if (flags & 0x10) {
            in = b.Number();
            out = b.Number();
            if (in > 64 || out > 64)
                throw Doubt();
        }
        if (flags & 0x20) {
            size_t n = b.Count(1u << 16);
            const uint8_t* props = b.Take(n);
            c.props.assign(props, props + n);
        }
        ins += in;
        outs += out;
        f.coders.push_back(c);
    }
    if (outs == 0)
        throw Doubt();
    // One output is the folder's result and the others feed a coder, hence one binding fewer than
    // there are outputs.
    for (uint64_t i = 0; i + 1 < outs; ++i) {
        uint64_t in = b.Number(), out = b.Number();
        f.binds.push_back({in, out});
    }
    // Without this test the subtraction below would wrap around and the loop would run for an
    // enormous count.
    if (ins < outs - 1)
        throw Doubt();
    uint64_t packed = ins - (outs - 1);
    // A single packed input is implied and has no index in the header. Several are listed, and are
    // read here just to move past them.
    if (packed > 1)
        for (uint64_t i = 0; i < packed; ++i)
            b.Number();
    // Only coders of one input and one output are used: anything else is
    // read correctly enough here to be rejected afterwards.
    f.simple = ins == coders && outs == coders;
    f.unpackSizes.resize(outs);
}

void ReadUnpackInfo(Bytes& b, Streams& s) {
    b.Expect(kFolder);
    s.folders.resize(b.Count(1u << 24));
    if (b.Byte() != 0)  // folders stored elsewhere
        throw Doubt();
    for (Folder& f : s.folders)
        ReadFolder(b, f);
    b.Expect(kCodersUnpackSize);
    for (Folder& f : s.folders) {
        for (uint64_t& size : f.unpackSizes)
            size = b.Number();
        // The folder's data is the output no other coder takes.
        size_t free = f.unpackSizes.size();
        // With two coders and the binding (0, 1), output 1 feeds input 0 and output 0 stays free,
        // so the folder's size is unpackSizes[0].
        for (size_t out = 0; out < f.unpackSizes.size(); ++out) {
            bool bound = false;
            for (auto& bind : f.binds)
                bound = bound || bind.second == out;
            if (!bound)
                free = out;
        }
        if (free == f.unpackSizes.size())
            throw Doubt();
        f.unpackSize = f.unpackSizes[free];
    }
    for (uint64_t id; (id = b.Number()) != kEnd;) {
        if (id != kCrc)
            throw Doubt();
        Digests d = ReadDigests(b, s.folders.size());
        for (size_t i = 0; i < s.folders.size(); ++i) {
            s.folders[i].crcDefined = d.defined[i];
            s.folders[i].crc = d.crc[i];
        }
    }
}

// Splits folders into the streams of single files. The last size of a folder is not stored but is
// what remains: a folder of 100 bytes with three substreams lists, say, 30 and 50, and the third
// gets 20. A folder with no substreams adds nothing to the sizes.
void ReadSubStreams(Bytes& b, Streams& s) {
    uint64_t id = b.Number();
    if (id == kNumUnpackStream) {
        for (Folder& f : s.folders)
            f.substreams = b.Count(1u << 24);
        id = b.Number();
    }
    for (Folder& f : s.folders) {
        if (f.substreams == 0)
            continue;
        uint64_t sum = 0;
        if (id == kSize) {
            for (size_t j = 0; j + 1 < f.substreams; ++j) {
                uint64_t size = b.Number();
                // Keeps sum at or below the folder's size, so that neither this subtraction nor
                // the one for the last substream can wrap.
                if (size > f.unpackSize - sum)
                    throw Doubt();
                sum += size;
                s.sizes.push_back(size);
            }
        } else if (f.substreams > 1) {
            throw Doubt();
        }
        s.sizes.push_back(f.unpackSize - sum);
    }
    if (id == kSize)
        id = b.Number();
    // A folder with one substream and a CRC of its own has that file's CRC already, so the digest
    // list leaves it out. One such folder followed by a folder of three substreams gives a list of
    // 3.
    size_t unknown = 0;
    for (const Folder& f : s.folders)
        unknown += f.substreams == 1 && f.crcDefined ? 0 : f.substreams;
    s.crcDefined.assign(s.sizes.size(), false);
    s.crcs.assign(s.sizes.size(), 0);
    Digests d;
    for (; id != kEnd; id = b.Number()) {
        if (id != kCrc)
            throw Doubt();
        d = ReadDigests(b, unknown);
    }
    // stream counts the substreams, next just those in the digest list. They drift apart at each
    // folder that brings its own CRC. When no list was read, d is empty and the remaining streams
    // stay without a CRC.
    size_t stream = 0, next = 0;
    for (const Folder& f : s.folders) {
        if (f.substreams == 1 && f.crcDefined) {
            s.crcDefined[stream] = true;
            s.crcs[stream++] = f.crc;
            continue;
        }
        for (size_t j = 0; j < f.substreams; ++j, ++stream, ++next) {
            if (next < d.defined.size() && d.defined[next]) {
                s.crcDefined[stream] = true;
                s.crcs[stream] = d.crc[next];
            }
        }
    }
}

Streams ReadStreams(Bytes& b) {
    Streams s;
    bool sub = false;
    for (uint64_t id; (id = b.Number()) != kEnd;) {
        if (id == kPackInfo)
            ReadPackInfo(b, s);
        else if (id == kUnpackInfo)
            ReadUnpackInfo(b, s);
        else if (id == kSubStreamsInfo) {
            ReadSubStreams(b, s);
            sub = true;
        } else
            throw Doubt();
    }
    // Without a substreams section each folder is one stream, so its size and CRC become those of
    // the file.
    if (!sub) {
        for (const Folder& f : s.folders) {
            s.sizes.push_back(f.unpackSize);
            s.crcDefined.push_back(f.crcDefined);
            s.crcs.push_back(f.crc);
        }
    }
    // Single-coder folders use one packed stream each, in order.
    if (s.packSizes.size() != s.folders.size())
        throw Doubt();
    // The packed streams lie one after another, so each folder starts where the one before it
    // ended.
    uint64_t at = kSignatureSize + s.packPos;
    for (size_t i = 0; i < s.folders.size(); ++i) {
        s.folders[i].packOffset = at;
        s.folders[i].packSize = s.packSizes[i];
        // Keeps packOffset + packSize from wrapping, which the later comparisons with the file
        // size depend on.
        if (s.packSizes[i] > (1ull << 62) || at + s.packSizes[i] < at)
            throw Doubt();
        at += s.packSizes[i];
    }
    return s;
}

// Reads at a given position without using the handle's file pointer. The handle must be
// synchronous, as those opened in this code are: ReadFile then waits even though it gets an
// OVERLAPPED. A short read counts as failure, so on true the buffer is full.
bool ReadAt(HANDLE file, uint64_t offset, void* into, DWORD size) {
    OVERLAPPED at{};
    at.Offset = (DWORD)offset;
    at.OffsetHigh = (DWORD)(offset >> 32);
    DWORD got = 0;
    return ReadFile(file, into, size, &got, &at) && got == size;
}

// The size of the properties is part of the test for LZMA2 and LZMA, because later code reads
// properties[0] of the one and all five bytes of the other without looking again.
bool IsLzma2(const Coder& c) { return c.id.size() == 1 && c.id[0] == 0x21 && c.props.size() == 1; }
bool IsStored(const Coder& c) { return c.id.size() == 1 && c.id[0] == 0x00; }
bool IsX86(const Coder& c) {
    return c.id.size() == 4 && c.id[0] == 3 && c.id[1] == 3 && c.id[2] == 1 && c.id[3] == 3 &&
           c.props.empty();
}
bool IsLzma(const Coder& c) {
    return c.id.size() == 3 && c.id[0] == 3 && c.id[1] == 1 && c.id[2] == 1 && c.props.size() == 5;
}

// Sizes alternate between 2 and 3 times a power of two: 0 gives 4096, 24 gives 2 << 23 or 16 MiB,
// and 25 gives 3 << 23 or 24 MiB. The result is at least 4096, so it cannot be mistaken for the 0
// that marks a stored job.
uint32_t Lzma2Dictionary(uint8_t prop) {
    if (prop > 40)
        throw Doubt();
    return prop == 40 ? 0xFFFFFFFFu : (2u | (prop & 1u)) << (prop / 2 + 11);
}

// Decodes a packed header (one folder: LZMA, LZMA2 or stored) whole.
std::vector<uint8_t> DecodeHeader(HANDLE file, uint64_t fileSize, const Streams& s) {
    if (s.folders.size() != 1 || s.sizes.size() != 1)
        throw Doubt();
    const Folder& f = s.folders[0];
    // The limit bounds both allocations and also keeps the packed size within the DWORD that
    // ReadAt takes.
    if (f.coders.size() != 1 || !f.simple || f.unpackSize > kHeaderLimit || f.packSize > kHeaderLimit ||
        f.packOffset + f.packSize > fileSize)
        throw Doubt();
    std::vector<uint8_t> packed((size_t)f.packSize), out((size_t)f.unpackSize);
    if (!ReadAt(file, f.packOffset, packed.data(), (DWORD)packed.size()))
        throw Doubt();
    const Coder& c = f.coders[0];
    if (IsStored(c)) {
        if (packed.size() != out.size())
            throw Doubt();
        out = packed;
    } else {
        lzma_filter filters[2] = {{IsLzma(c) ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, nullptr},
                                  {LZMA_VLI_UNKNOWN, nullptr}};
        if (!(IsLzma(c) || IsLzma2(c)) ||
            lzma_properties_decode(&filters[0], nullptr, c.props.data(), c.props.size()) != LZMA_OK)
            throw Doubt();
        lzma_stream z = LZMA_STREAM_INIT;
        lzma_ret rc = lzma_raw_decoder(&z, filters);
        // lzma_properties_decode allocated the options with malloc, as it was given no allocator.
        // The decoder is set up by now, so they are released before its result is looked at.
        free(filters[0].options);
        if (rc != LZMA_OK)
            throw Doubt();
        z.next_in = packed.data();
        z.avail_in = packed.size();
        z.next_out = out.data();
        z.avail_out = out.size();
        // Stops when the output is full, the input is used up or liblzma reports something else
        // than LZMA_OK. An LZMA stream may have no end mark, so a full output counts as whole even
        // if the end was not reported.
        do
            rc = lzma_code(&z, LZMA_RUN);
        while (rc == LZMA_OK && z.avail_out && z.avail_in);
        bool whole = z.avail_out == 0 && (rc == LZMA_OK || rc == LZMA_STREAM_END);
        lzma_end(&z);
        if (!whole)
            throw Doubt();
    }
    if (s.crcDefined[0] && Crc32(0, out.data(), out.size()) != s.crcs[0])
        throw Doubt();
    return out;
}

void ReadFiles(Bytes& b, std::vector<Item>& items) {
    size_t n = b.Count(1u << 24);
    items.resize(n);
    std::vector<bool> emptyStream(n, false), emptyFile, anti;
    size_t empties = 0;
    bool named = false;
    for (;;) {
        uint64_t type = b.Number();
        if (type == kEnd)
            break;
        uint64_t size = b.Number();
        // Each property gets a cursor limited to its own bytes. One that is skipped or not read to
        // its end still leaves b at the next property, and one that is too short cannot read into
        // its neighbour.
        Bytes p{b.Take(size), nullptr};
        p.end = p.p + size;
        switch (type) {
        case kEmptyStream:
            emptyStream = Bits(p, n);
            empties = 0;
            for (bool e : emptyStream)
                empties += e;
            break;
        case kEmptyFile:
            // These flags, like those for kAnti, have one bit per item without a stream, not per
            // item. The kEmptyStream property must therefore have been read before, as it sets
            // empties.
            emptyFile = Bits(p, empties);
            break;
        case kAnti:
            anti = Bits(p, empties);
            break;
        case kName: {
            // A nonzero byte means that the names are stored elsewhere, which is not handled. The
            // names follow one another as 16-bit little-endian units, each ended by a zero.
            if (p.Byte() != 0)
                throw Doubt();
            for (Item& item : items) {
                for (;;) {
                    const uint8_t* ch = p.Take(2);
                    wchar_t w = (wchar_t)(ch[0] | (ch[1] << 8));
                    if (!w)
                        break;
                    item.name.push_back(w);
                }
            }
            named = true;
            break;
        }
        case kWinAttributes: {
            std::vector<bool> defined = Defined(p, n);
            if (p.Byte() != 0)
                throw Doubt();
            for (size_t i = 0; i < n; ++i) {
                if (!defined[i])
                    continue;
                // For 0xA1FF8000 the flag 0x8000 is set and the high half is 0120777 in octal,
                // whose type bits 0120000 mark a symbolic link.
                uint32_t attributes = p.U32();
                // High bits: a Unix mode. Links are never extracted.
                if ((attributes & 0x8000) && ((attributes >> 16) & 0170000) == 0120000)
                    items[i].link = true;
                if (attributes & FILE_ATTRIBUTE_DIRECTORY)
                    items[i].directory = true;
            }
            break;
        }
        default:  // times, start positions, padding: not used
            break;
        }
    }
    if (!named && n)
        throw Doubt();
    // Index into emptyFile and anti, moved on just by items without a stream. With three items,
    // empty-stream flags 0 1 1 and empty-file flags 0 1, the second item is a directory and the
    // third an empty file.
    size_t empty = 0;
    for (size_t i = 0; i < n; ++i) {
        Item& item = items[i];
        item.hasStream = !emptyStream[i];
        if (item.hasStream) {
            // Having data outweighs the directory attribute. A name ending in a separator
            // contradicts data, though, and is refused below.
            item.directory = false;
        } else {
            bool file = empty < emptyFile.size() && emptyFile[empty];
            item.anti = empty < anti.size() && anti[empty];
            item.directory = !file;
            ++empty;
        }
        if (!item.name.empty() && (item.name.back() == L'/' || item.name.back() == L'\\')) {
            if (item.hasStream)
                throw Doubt();
            item.directory = true;
        }
    }
}

// Walks the chunk headers of an LZMA2 folder and cuts it into jobs at
// dictionary resets, handing each job on as soon as it is known. A block
// that starts with a stored chunk is independent only when its first LZMA
// chunk brings its own properties. Throws Doubt on a broken stream.
template <class Emit>
void Lzma2Jobs(HANDLE file, const Plan& plan, Emit emit) {
    // A run of chunks from one dictionary reset to the next. offset is the file position of its
    // first chunk header and unpack the sum of its decoded sizes.
    struct Block {
        uint64_t offset, unpack;
        bool independent;
    };
    std::vector<Block> blocks;
    size_t settled = 0;  // blocks already gathered into jobs
    Job job;
    bool open = false;
    uint32_t dictionary = Lzma2Dictionary(plan.properties[0]);
    // Blocks before the last are complete: gather them into jobs.
    auto gather = [&](size_t upTo) {
        for (; settled < upTo; ++settled) {
            const Block& b = blocks[settled];
            // A job closes only before an independent block and once it has reached kJobTarget.
            // Independent blocks of 5, 5 and 1 MiB give one job of 10 MiB and one of 1 MiB. A
            // dependent block stays with the one before it, whose LZMA properties it still needs.
            if (!open || (b.independent && job.unpackSize >= kJobTarget)) {
                if (open) {
                    job.packSize = b.offset - job.packOffset;
                    emit(job);
                }
                job = Job{b.offset, 0, 0, dictionary};
                job.x86 = plan.x86;
                job.folderStart = settled == 0;
                job.folderSize = plan.unpackSize;
                open = true;
            }
            job.unpackSize += b.unpack;
        }
    };
    uint64_t at = plan.packOffset, end = plan.packOffset + plan.packSize, unpacked = 0;
    bool propsPending = false;
    // Chunks are up to 64 KiB packed: a small read at each header, not the
    // data between them.
    uint8_t window[512];
    uint64_t windowAt = 0, windowSize = 0;
    auto byteAt = [&](uint64_t offset) -> uint8_t {
        if (offset >= end)
            throw Doubt();
        // The window starts out empty, which forces the first read. A refill begins at the
        // requested offset, so the rest of a chunk header usually comes from the same read.
        if (offset < windowAt || offset >= windowAt + windowSize) {
            uint64_t n = end - offset < sizeof window ? end - offset : sizeof window;
            if (!ReadAt(file, offset, window, (DWORD)n))
                throw Doubt();
            windowAt = offset;
            windowSize = n;
        }
        return window[offset - windowAt];
    };
    for (;;) {
        uint8_t control = byteAt(at);
        if (control == 0x00)
            break;
        uint64_t unpack, packed, head;
        bool reset;
        if (control == 0x01 || control == 0x02) {
            // Sizes are stored less one: 0x01 0x00 0x0F is a stored chunk of 16 bytes, so the next
            // header lies 3 + 16 bytes further on.
            unpack = packed = ((uint64_t)byteAt(at + 1) << 8 | byteAt(at + 2)) + 1;
            head = 3;
            reset = control == 0x01;
        } else if (control >= 0x80) {
            // The low five bits of the control byte extend the unpacked size to 21 bits, at most 2
            // MiB. From 0xC0 on a properties byte follows the sizes, making the header six bytes,
            // and from 0xE0 on the dictionary is reset as well.
            unpack = ((uint64_t)(control & 0x1F) << 16 | (uint64_t)byteAt(at + 1) << 8 | byteAt(at + 2)) + 1;
            packed = ((uint64_t)byteAt(at + 3) << 8 | byteAt(at + 4)) + 1;
            head = control >= 0xC0 ? 6 : 5;
            reset = control >= 0xE0;
        } else {
            throw Doubt();
        }
        if (reset) {
            blocks.push_back(Block{at, 0, true});
            propsPending = control == 0x01;
            // The newest block is held back: its later chunks may still show that it depends on
            // the block before, and its size is still growing.
            gather(blocks.size() - 1);
        } else if (blocks.empty()) {
            // The first chunk must reset the dictionary, or there would be nothing for its data to
            // refer to and no block to count it in.
            throw Doubt();
        } else if (propsPending && control >= 0x80) {
            if (control < 0xC0)
                blocks.back().independent = false;
            propsPending = false;
        }
        blocks.back().unpack += unpack;
        unpacked += unpack;
        if (unpacked > plan.unpackSize)
            throw Doubt();
        at += head + packed;
    }
    // The end mark has to be the folder's last byte and the chunks have to add up to the size in
    // the header. By now earlier jobs may have been emitted and decoded, so a failure here reaches
    // the reader after their data.
    if (at + 1 != end || unpacked != plan.unpackSize)
        throw Doubt();
    gather(blocks.size());
    if (open) {
        // The end mark is not part of the job. Jobs cut at a block lack one too, so Decode
        // supplies it in both cases.
        job.packSize = at - job.packOffset;
        emit(job);
    }
}

// An LZMA folder: one stream without resets, decoded as one job.
Job LzmaJob(const Plan& plan) {
    Job job{plan.packOffset, plan.packSize, plan.unpackSize, 0};
    // Bytes 1 to 4 of the properties are the dictionary size. Raising it to 4096 also keeps it
    // from being 0, which Decode takes for a stored job.
    memcpy(&job.dictionary, &plan.properties[1], 4);
    job.dictionary = job.dictionary < 4096 ? 4096 : job.dictionary;
    job.lzma = true;
    memcpy(job.lzmaProperties, plan.properties, 5);
    job.x86 = plan.x86;
    job.folderStart = true;
    job.folderSize = plan.unpackSize;
    return job;
}

Plan PlanOf(const Folder& f, const Coder& c, bool x86) {
    Plan plan;
    plan.kind = IsStored(c) ? Plan::Stored : IsLzma2(c) ? Plan::Lzma2 : Plan::Lzma;
    plan.packOffset = f.packOffset;
    plan.packSize = f.packSize;
    plan.unpackSize = f.unpackSize;
    memcpy(plan.properties, c.props.data(), c.props.size() < 5 ? c.props.size() : 5);
    plan.x86 = x86;
    // Called for its check alone: a bad dictionary property fails Open now, not the walker after
    // extraction has begun.
    if (plan.kind == Plan::Lzma2)
        Lzma2Dictionary(plan.properties[0]);
    return plan;
}

}  // namespace

// False means that the archive is left to another reader. Items and plans read up to then may
// remain in the archive, so its contents count only on true.
bool Open(HANDLE file, Archive& archive) {
    try {
        LARGE_INTEGER size;
        uint8_t start[kSignatureSize];
        static const uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
        if (!GetFileSizeEx(file, &size) || !ReadAt(file, 0, start, sizeof start) ||
            memcmp(start, kSignature, 6) != 0 || start[6] != 0 ||
            Crc32(0, start + 12, 20) != *(uint32_t*)&start[8])
            return false;
        uint64_t fileSize = (uint64_t)size.QuadPart, nextOffset, nextSize;
        uint32_t nextCrc;
        memcpy(&nextOffset, start + 12, 8);
        memcpy(&nextSize, start + 20, 8);
        memcpy(&nextCrc, start + 28, 4);
        // nextOffset is compared by itself first, so that the sum after it cannot wrap.
        if (nextSize == 0 || nextSize > kHeaderLimit || nextOffset > fileSize ||
            kSignatureSize + nextOffset + nextSize > fileSize)
            return false;
        std::vector<uint8_t> header((size_t)nextSize);
        if (!ReadAt(file, kSignatureSize + nextOffset, header.data(), (DWORD)nextSize) ||
            Crc32(0, header.data(), header.size()) != nextCrc)
            return false;
        // A packed header can unpack to another packed header. At most four layers are decoded; a
        // fifth returns false, which bounds the loop.
        for (int depth = 0;; ++depth) {
            Bytes b{header.data(), header.data() + header.size()};
            uint64_t id = b.Number();
            if (id == kHeader)
                break;
            if (id != kEncodedHeader || depth == 4)
                return false;
            Streams s = ReadStreams(b);
            header = DecodeHeader(file, fileSize, s);
        }

        Bytes b{header.data() + 1, header.data() + header.size()};
        uint64_t id = b.Number();
        if (id == kArchiveProperties) {
            for (;;) {
                if (b.Number() == kEnd)
                    break;
                b.Take(b.Number());
            }
            id = b.Number();
        }
        if (id == kAdditionalStreamsInfo)
            return false;
        Streams s;
        if (id == kMainStreamsInfo) {
            s = ReadStreams(b);
            id = b.Number();
        }
        if (id == kFilesInfo) {
            ReadFiles(b, archive.items);
            id = b.Number();
        }
        if (id != kEnd)
            return false;

        // Streams to files, in order.
        size_t stream = 0;
        // The n-th item with data takes the n-th substream. Too few streams or a surplus would
        // shift data to the wrong file, so both are refused.
        for (Item& item : archive.items) {
            if (!item.hasStream)
                continue;
            if (stream >= s.sizes.size())
                return false;
            item.size = s.sizes[stream];
            item.crcDefined = s.crcDefined[stream];
            item.crc = s.crcs[stream];
            ++stream;
        }
        if (stream != s.sizes.size())
            return false;

        for (const Folder& f : s.folders) {
            if (f.substreams == 0 || f.packOffset + f.packSize > fileSize || !f.simple)
                return false;  // data no file owns; a missing volume; several streams
            const Coder& c = f.coders[0];
            if (f.coders.size() == 2) {
                // BCJ (x86) over LZMA2 or LZMA, in either order: the
                // decoder's output is BCJ's input, the decoder reads the
                // packed stream.
                size_t bcj = IsX86(f.coders[0]) ? 0 : 1, inner = 1 - bcj;
                const Coder& decoder = f.coders[inner];
                // With the x86 coder first the binding must be (0, 1), with it second (1, 0). Both
                // outputs must be equally long because the x86 filter changes bytes but not their
                // number.
                if (!IsX86(f.coders[bcj]) || !(IsLzma2(decoder) || IsLzma(decoder)) || f.binds.size() != 1 ||
                    f.binds[0].first != bcj || f.binds[0].second != inner ||
                    f.unpackSizes[0] != f.unpackSizes[1])
                    return false;
                archive.plans.push_back(PlanOf(f, decoder, true));
            } else if (f.coders.size() != 1) {
                return false;
            } else if (IsStored(c)) {
                // Stored jobs read unpackSize bytes straight from the packed data, so the two
                // sizes have to agree.
                if (f.packSize != f.unpackSize)
                    return false;
                archive.plans.push_back(PlanOf(f, c, false));
            } else if (IsLzma2(c) || IsLzma(c)) {
                archive.plans.push_back(PlanOf(f, c, false));
            } else {
                return false;
            }
        }
        return true;
    } catch (const Doubt&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// ---- Parallel decoding ----

struct Decoder::State {
    // plans, path and window are set before the threads start and just read afterwards. lock
    // guards jobs, the walked flags, next, head, stop, outputs and spare. The current piece and
    // the filter belong to the reader alone. Since walker, workers and reader share one condition
    // variable for different conditions, changes wake all waiters.
    std::vector<Plan> plans;
    std::deque<Job> jobs;  // as the walker finds them
    bool walked = false;   // ... all of them, or (walkFailed) up to a broken stream
    bool walkFailed = false;
    std::wstring path;
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    size_t window = 1;  // jobs in flight: from head to head + window
    size_t next = 0;    // the next job a worker takes
    size_t head = 0;    // the job the reader is in
    bool stop = false;
    struct Output {
        // Paired with sizes, entry by entry. A queued piece belongs to the State until Raw takes
        // it out.
        std::deque<uint8_t*> pieces;
        std::deque<size_t> sizes;
        bool done = false, failed = false;
    };
    // Entries are added as next advances and removed as head advances, both under the lock, so the
    // number of entries is next - head.
    std::deque<Output> outputs;  // per job, from head on
    std::vector<uint8_t*> spare;
    std::vector<HANDLE> threads;
    // The reader's current piece and the job it is from.
    uint8_t* piece = nullptr;
    size_t pieceSize = 0, pieceAt = 0;
    Job pieceJob;
    bool failed = false;
    // Undoing the x86 filter over a folder's decoded data, in order: liblzma
    // applies it to LZMA2 input made of stored chunks only.
    struct Filter {
        lzma_stream z = LZMA_STREAM_INIT;
        // dataPending means that the header of a stored chunk has been fed and its data comes
        // next; endFed means that the end mark has been fed.
        bool on = false, done = false, endFed = false, dataPending = false;
        uint64_t left = 0;  // decoded bytes of the folder not yet fed
        uint8_t head[3];
        const uint8_t* data = nullptr;
        size_t dataSize = 0;
        uint8_t* out = nullptr;
        size_t outSize = 0, outAt = 0;
        bool first = true;
    } filter;

    State(const std::wstring& p, const std::vector<Plan>& j) : plans(j), path(p) {}

    // The lock must be held, and the job must have been taken by a worker and not yet passed by
    // the reader.
    Output& Of(size_t job) { return outputs[job - head]; }

    // A piece for job `job`, once the job holds fewer than its share.
    uint8_t* Take(size_t job) {
        // Waits while the job has its full share of pieces queued, which keeps a fast worker from
        // filling memory ahead of the reader. The piece belongs to the caller until Give. Null is
        // returned once stop is set.
        AcquireSRWLockExclusive(&lock);
        while (!stop && Of(job).pieces.size() >= kPiecesPerJob)
            SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
        uint8_t* p = nullptr;
        if (!stop) {
            if (!spare.empty()) {
                p = spare.back();
                spare.pop_back();
            } else {
                p = (uint8_t*)malloc(kPiece);
            }
        }
        ReleaseSRWLockExclusive(&lock);
        return p;
    }
    void Give(size_t job, uint8_t* p, size_t size) {
        AcquireSRWLockExclusive(&lock);
        // An unused piece goes back to the spare ones. No empty piece is queued, so Raw does not
        // mistake one for the end of the data.
        if (size) {
            Of(job).pieces.push_back(p);
            Of(job).sizes.push_back(size);
        } else {
            spare.push_back(p);
        }
        ReleaseSRWLockExclusive(&lock);
        WakeAllConditionVariable(&changed);
    }
    void Finish(size_t job, bool ok) {
        AcquireSRWLockExclusive(&lock);
        // Called after the job's last Give. The reader looks at the pieces before done, so data
        // decoded ahead of a failure is still delivered.
        Of(job).done = true;
        Of(job).failed = !ok;
        ReleaseSRWLockExclusive(&lock);
        WakeAllConditionVariable(&changed);
    }
    bool Stopped() {
        AcquireSRWLockShared(&lock);
        bool s = stop;
        ReleaseSRWLockShared(&lock);
        return s;
    }

    // Decodes one job into pieces; false on damaged data.
    bool Decode(size_t index, const Job& job, HANDLE file, lzma_stream& z, std::vector<uint8_t>& in) {
        uint64_t produced = 0;
        // A dictionary of 0 marks a stored job; both kinds of compressed job have at least 4096.
        if (job.dictionary == 0) {  // stored
            for (uint64_t done = 0; done < job.unpackSize;) {
                uint8_t* p = Take(index);
                if (!p)
                    return true;
                DWORD n = (DWORD)(job.unpackSize - done < kPiece ? job.unpackSize - done : kPiece);
                if (!ReadAt(file, job.packOffset + done, p, n)) {
                    Give(index, p, 0);
                    return false;
                }
                Give(index, p, n);
                done += n;
            }
            return true;
        }
        lzma_options_lzma options{};
        if (job.lzma) {
            lzma_filter decoded{LZMA_FILTER_LZMA1, nullptr};
            if (lzma_properties_decode(&decoded, nullptr, job.lzmaProperties, 5) != LZMA_OK)
                return false;
            options = *static_cast<lzma_options_lzma*>(decoded.options);
            free(decoded.options);
        }
        // The block's own size is dictionary enough: nothing refers back
        // past its reset.
        uint64_t need = (job.unpackSize + 4095) & ~(uint64_t)4095;
        // A job of 10000 bytes needs 12288, the next multiple of 4096, instead of the full
        // dictionary of the folder. This keeps the memory of many small jobs low.
        options.dict_size = need < job.dictionary ? (uint32_t)need : job.dictionary;
        if (options.dict_size < 4096)
            options.dict_size = 4096;
        lzma_filter filters[2] = {{job.lzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, &options},
                                  {LZMA_VLI_UNKNOWN, nullptr}};
        // z is reused from job to job: liblzma sets it up anew here, and the worker calls lzma_end
        // once when it exits.
        if (lzma_raw_decoder(&z, filters) != LZMA_OK)
            return false;
        static const uint8_t kEndMark = 0;
        uint64_t fed = 0;
        bool endFed = false;
        z.avail_in = 0;
        uint8_t* p = nullptr;
        for (;;) {
            if (!p) {
                p = Take(index);
                if (!p)
                    return true;
                z.next_out = p;
                // LZMA streams carry no end mark: they end at their size.
                z.avail_out = job.lzma && job.unpackSize - produced < kPiece
                                  ? (size_t)(job.unpackSize - produced)
                                  : kPiece;
            }
            if (z.avail_in == 0 && !endFed) {
                if (fed < job.packSize) {
                    DWORD n = (DWORD)(job.packSize - fed < in.size() ? job.packSize - fed : in.size());
                    if (!ReadAt(file, job.packOffset + fed, in.data(), n)) {
                        Give(index, p, 0);
                        return false;
                    }
                    fed += n;
                    z.next_in = in.data();
                    z.avail_in = n;
                } else {
                    // An LZMA2 job was cut out of its folder and lacks the end mark, so one is fed
                    // after its last byte. For LZMA nothing is added, but the decoder is still
                    // called to give out what it holds.
                    z.next_in = &kEndMark;
                    z.avail_in = job.lzma ? 0 : 1;
                    endFed = true;
                }
            }
            lzma_ret rc = lzma_code(&z, LZMA_RUN);
            size_t filled = z.next_out - p;
            if (rc == LZMA_STREAM_END || (job.lzma && rc == LZMA_OK && produced + filled == job.unpackSize)) {
                produced += filled;
                // filled can be 0 when the data ended exactly at the end of the previous piece;
                // Give then takes the piece back as a spare.
                Give(index, p, filled);
                return produced == job.unpackSize;
            }
            // With the end fed, no input left and room in the output, the decoder has nothing more
            // to give: the job's data is shorter than it claims.
            if (rc != LZMA_OK || (endFed && z.avail_in == 0 && z.avail_out)) {
                Give(index, p, 0);
                return false;
            }
            if (z.avail_out == 0) {
                produced += filled;
                Give(index, p, filled);
                p = nullptr;
                // Checked once per full piece, so that data running past its size or a Decoder
                // being destroyed ends the job soon.
                if (produced > job.unpackSize || Stopped())
                    return false;
            }
        }
    }

    static DWORD WINAPI Worker(void* self) {
        // Each worker has its own file handle, decoder and input buffer, so decoding runs without
        // the lock.
        State& s = *static_cast<State*>(self);
        HANDLE file = CreateFileW(s.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        lzma_stream z = LZMA_STREAM_INIT;
        std::vector<uint8_t> in(kReadSize);
        for (;;) {
            AcquireSRWLockExclusive(&s.lock);
            // If a job is waiting, the worker sleeps while that job lies beyond the window. If
            // none is, it sleeps until the walker publishes one or has finished.
            while (!s.stop && (s.next < s.jobs.size() ? s.next >= s.head + s.window : !s.walked))
                SleepConditionVariableSRW(&s.changed, &s.lock, INFINITE, 0);
            if (s.stop || s.next >= s.jobs.size()) {
                ReleaseSRWLockExclusive(&s.lock);
                break;
            }
            size_t index = s.next++;
            Job job = s.jobs[index];
            // Added under the same lock as next is advanced, which keeps the outputs in job order
            // and makes Of(index) valid from here on.
            s.outputs.emplace_back();
            ReleaseSRWLockExclusive(&s.lock);
            // If the file could not be opened the job is still taken and marked as failed;
            // otherwise the reader would wait for it without end.
            bool ok = file != INVALID_HANDLE_VALUE && s.Decode(index, job, file, z, in);
            s.Finish(index, ok);
        }
        lzma_end(&z);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        return 0;
    }

    void Publish(const Job& job) {
        AcquireSRWLockExclusive(&lock);
        jobs.push_back(job);
        ReleaseSRWLockExclusive(&lock);
        WakeAllConditionVariable(&changed);
    }

    // Cuts the folders into jobs while the workers already decode the first
    // ones: walking a large stream's chunk headers takes a read for each.
    static DWORD WINAPI Walker(void* self) {
        State& s = *static_cast<State*>(self);
        HANDLE file = CreateFileW(s.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        bool ok = file != INVALID_HANDLE_VALUE;
        try {
            for (size_t i = 0; ok && i < s.plans.size() && !s.Stopped(); ++i) {
                const Plan& plan = s.plans[i];
                if (plan.kind == Plan::Lzma2) {
                    Lzma2Jobs(file, plan, [&](const Job& job) { s.Publish(job); });
                } else if (plan.unpackSize == 0) {
                } else if (plan.kind == Plan::Lzma) {
                    s.Publish(LzmaJob(plan));
                } else {
                    // A stored folder of 40 MiB becomes jobs of 16, 16 and 8 MiB. Their dictionary
                    // of 0 tells Decode to copy.
                    for (uint64_t done = 0; done < plan.unpackSize; done += kStoredSlice) {
                        uint64_t n =
                            plan.unpackSize - done < kStoredSlice ? plan.unpackSize - done : kStoredSlice;
                        s.Publish(Job{plan.packOffset + done, n, n, 0});
                    }
                }
            }
        } catch (const Doubt&) {
            // An exception must not leave the thread function. Jobs published before it stay valid
            // and are decoded.
            ok = false;
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        AcquireSRWLockExclusive(&s.lock);
        // Set after a failure too, since idle workers and the reader wait for it once the jobs run
        // out.
        s.walked = true;
        s.walkFailed = !ok;
        ReleaseSRWLockExclusive(&s.lock);
        WakeAllConditionVariable(&s.changed);
        return 0;
    }
};

Decoder::Decoder(const std::wstring& path, const Archive& archive) : s(new State(path, archive.plans)) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    size_t workers = info.dwNumberOfProcessors;
    workers = workers < 1 ? 1 : workers > 8 ? 8 : workers;
    // One job more than there are workers, so that a worker that finishes early has another to
    // start while the reader is still in the first.
    s->window = workers + 1;
    HANDLE walker = CreateThread(nullptr, 0, State::Walker, s, 0, nullptr);
    if (!walker) {
        s->failed = true;
        return;
    }
    s->threads.push_back(walker);
    for (size_t i = 0; i < workers; ++i) {
        HANDLE t = CreateThread(nullptr, 0, State::Worker, s, 0, nullptr);
        if (t)
            s->threads.push_back(t);
    }
    // Only the walker started, so no job would be decoded; Raw then returns 0 at once instead of
    // waiting.
    if (s->threads.size() == 1)
        s->failed = true;
}

Decoder::~Decoder() {
    // stop is set under the lock so that a thread about to sleep cannot miss it. The threads are
    // waited for before anything is freed, as they use the State to the end.
    AcquireSRWLockExclusive(&s->lock);
    s->stop = true;
    ReleaseSRWLockExclusive(&s->lock);
    WakeAllConditionVariable(&s->changed);
    for (HANDLE t : s->threads) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    for (auto& o : s->outputs)
        for (uint8_t* p : o.pieces)
            free(p);
    for (uint8_t* p : s->spare)
        free(p);
    free(s->piece);
    lzma_end(&s->filter.z);
    free(s->filter.out);
    delete s;
}

// Hands out up to most bytes; data points into a buffer of the Decoder and holds until the next
// call. While the filter is off, Raw's data is passed straight on unless it comes from an x86
// folder.
size_t Decoder::Next(const uint8_t*& data, size_t most) {
    State& st = *s;
    State::Filter& f = st.filter;
    if (!f.on) {
        size_t n = Raw(data, most);
        if (!n || !st.pieceJob.x86)
            return n;
        // The first bytes of an x86 folder: they go through the filter.
        if (!st.pieceJob.folderStart) {
            st.failed = true;
            return 0;
        }
        // Gives the peeked bytes back, so that the loop below reads them again as the filter's
        // input. This works because Raw returns a range within one piece and retires that piece at
        // its next call.
        st.pieceAt -= n;
        lzma_options_lzma carrier{};
        carrier.dict_size = 1u << 20;
        lzma_filter filters[3] = {
            {LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &carrier}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (!f.out)
            f.out = (uint8_t*)malloc(kPiece);
        if (!f.out || lzma_raw_decoder(&f.z, filters) != LZMA_OK) {
            st.failed = true;
            return 0;
        }
        f.on = true;
        f.done = f.endFed = f.dataPending = false;
        f.first = true;
        // Covers the whole folder, so the filter runs on across the borders of its jobs.
        f.left = st.pieceJob.folderSize;
        f.outSize = f.outAt = 0;
        f.z.avail_in = 0;
    }
    for (;;) {
        if (f.outAt < f.outSize) {
            size_t n = f.outSize - f.outAt < most ? f.outSize - f.outAt : most;
            data = f.out + f.outAt;
            f.outAt += n;
            return n;
        }
        if (f.done) {
            // The folder is finished. The next call looks at the following piece afresh, which may
            // belong to a folder with or without the filter.
            f.on = false;
            return Next(data, most);
        }
        f.z.next_out = f.out;
        f.z.avail_out = kPiece;
        f.outAt = 0;
        while (f.z.avail_out) {
            if (f.z.avail_in == 0) {
                if (f.dataPending) {
                    // The bytes still lie in the reader's current piece, as Raw is not called
                    // again until they have been consumed.
                    f.z.next_in = f.data;
                    f.z.avail_in = f.dataSize;
                    f.dataPending = false;
                } else if (f.left) {
                    // The next stored chunk: at most 64 KiB, the first one
                    // resetting the dictionary.
                    size_t n = Raw(f.data, f.left < 65536 ? (size_t)f.left : 65536);
                    if (!n)
                        return 0;
                    f.left -= n;
                    f.dataSize = n;
                    f.dataPending = true;
                    // Builds the header of a stored LZMA2 chunk, with the size less one in
                    // big-endian order: 65536 bytes give 0xFF 0xFF and 100 bytes give 0x00 0x63.
                    // Raw may return less than was asked at the end of a piece, so the header is
                    // made from n.
                    f.head[0] = f.first ? 0x01 : 0x02;
                    f.head[1] = (uint8_t)((n - 1) >> 8);
                    f.head[2] = (uint8_t)(n - 1);
                    f.first = false;
                    f.z.next_in = f.head;
                    f.z.avail_in = 3;
                } else if (!f.endFed) {
                    // The x86 filter can hold back the last few bytes until it learns that the
                    // stream is over, so the end mark is needed to get them out.
                    static const uint8_t kEndMark = 0;
                    f.z.next_in = &kEndMark;
                    f.z.avail_in = 1;
                    f.endFed = true;
                }
            }
            lzma_ret rc = lzma_code(&f.z, LZMA_RUN);
            if (rc == LZMA_STREAM_END) {
                f.done = true;
                break;
            }
            if (rc != LZMA_OK) {
                st.failed = true;
                return 0;
            }
        }
        f.outSize = kPiece - f.z.avail_out;
    }
}

// Returns bytes of the current piece, or waits for the next piece in job order. A result never
// spans two pieces, so it may be shorter than most.
size_t Decoder::Raw(const uint8_t*& data, size_t most) {
    State& st = *s;
    if (st.piece && st.pieceAt == st.pieceSize) {
        AcquireSRWLockExclusive(&st.lock);
        // No wake-up is needed: Take allocates a piece when there is no spare, so nobody waits for
        // this list.
        st.spare.push_back(st.piece);
        ReleaseSRWLockExclusive(&st.lock);
        st.piece = nullptr;
    }
    if (!st.piece) {
        if (st.failed)
            return 0;
        AcquireSRWLockExclusive(&st.lock);
        for (;;) {
            // No worker has taken the job at head yet: either it is still to be published or the
            // walk has ended without it.
            if (st.outputs.empty()) {
                if (st.head >= st.jobs.size() && st.walked) {  // a broken stream, or asked past the end
                    st.failed = true;
                    break;
                }
                SleepConditionVariableSRW(&st.changed, &st.lock, INFINITE, 0);
                continue;
            }
            State::Output& o = st.outputs.front();
            if (!o.pieces.empty()) {
                st.piece = o.pieces.front();
                st.pieceSize = o.sizes.front();
                st.pieceAt = 0;
                // Tells Next which folder the bytes come from and whether they need the filter.
                st.pieceJob = st.jobs[st.head];
                o.pieces.pop_front();
                o.sizes.pop_front();
                break;
            }
            if (o.done) {
                if (o.failed) {
                    st.failed = true;
                    break;
                }
                // The job is drained and ended well. Moving head on also moves the window, so a
                // further job may be started.
                st.outputs.pop_front();
                ++st.head;
                continue;
            }
            SleepConditionVariableSRW(&st.changed, &st.lock, INFINITE, 0);
        }
        ReleaseSRWLockExclusive(&st.lock);
        // Wakes a worker waiting in Take for room in this job and those waiting for the window to
        // move.
        WakeAllConditionVariable(&st.changed);
        if (!st.piece)
            return 0;
    }
    size_t n = st.pieceSize - st.pieceAt;
    if (n > most)
        n = most;
    data = st.piece + st.pieceAt;
    st.pieceAt += n;
    return n;
}

}  // namespace sevenzip
