// string_data.cpp - string data records: a host string's text in a requested encoding.
//
// "PluginGetStringData" fills a 40-byte record that the plugin owns:
//   bytes  0-7   address of the text (the host's memory, valid until disposed)
//   bytes  8-15  the text's length in bytes
//   bytes 16-23  kRecordMarker: the host filled this record
//   bytes 24-31  the host's key to what it delivered
//   bytes 32-35  the encoding asked for       bytes 36-39  zero
// "PluginDisposeStringData" takes the record back. Without the marker, or
// with a key the host does not know, the record was never filled by this
// host; with a key already disposed, it is disposed a second time. Both are
// recorded as a give-back without holding, never applied. The host never
// writes the record again after filling it, so a copy of a record disposed
// twice is caught too.
//
// What is delivered: the string's text converted with ConvertText (none is
// the empty text), followed by a zero unit of the requested code's width.
// The switches of HostOptions change that, each for its set of codes:
//   stringDataFails          false, the record left as it was;
//   stringDataLeadingMark    16/32-bit codes: U+FEFF in the view's order first;
//   stringDataOppositeOrder  16/32-bit codes: the units (mark included)
//                            byte-swapped, after a byte-swapped U+FEFF;
//   stringDataUnterminated   four units of 'X' bytes, then a zero unit, in
//                            place of the zero unit;
//   stringDataNoAddress      address 0, length as it would be;
//   stringDataMisaligned     the text one byte past an aligned address.
#include <cstring>
#include <vector>

#include "services.h"

namespace standin {
namespace {

constexpr uint64_t kRecordMarker = 0x314453444E415453ull;  // "STANDSD1" in memory: a record this host filled
constexpr size_t kRecordSize = 40;

// Every unit of `width` bytes reversed.
std::string Swapped(const std::string& text, size_t width) {
    std::string out = text;
    for (size_t at = 0; at + width <= out.size(); at += width)
        for (size_t k = 0; k < width / 2; ++k) std::swap(out[at + k], out[at + width - 1 - k]);
    return out;
}

// The text the host delivers for `encoding`, with the switches applied; the
// length the record gives is its size.
std::string DeliveredText(const HostOptions& options, const std::string& converted, uint32_t encoding) {
    const size_t width = EncodingUnitWidth(encoding);
    std::string text = converted;
    if (width == 1) return text;
    std::string mark;
    ConvertText("\xEF\xBB\xBF", kEncodingUTF8, encoding, &mark);  // U+FEFF in the view's own order
    if (options.stringDataLeadingMark.AppliesTo(encoding)) text = mark + text;
    if (options.stringDataOppositeOrder.AppliesTo(encoding)) text = Swapped(mark, width) + Swapped(text, width);
    return text;
}

}  // namespace

namespace services {

bool PluginGetStringData(void* string, uint32_t encoding, void* record) {
    return Guard<bool>("PluginGetStringData", false, [&](Host::State& s) -> bool {
        if (record == nullptr) {
            s.AddFinding(Finding::Kind::BadCall, "PluginGetStringData", "record is none");
            return false;
        }
        if (!IsKnownEncoding(encoding)) {
            s.AddFinding(Finding::Kind::BadCall, "PluginGetStringData", "asked for unknown encoding " + EncodingName(encoding));
            return false;
        }
        std::string bytes, source = "none (the empty string)";
        uint32_t from = encoding;
        if (string != nullptr) {
            Entity* e = StringEntity(s, "PluginGetStringData", string);
            if (e == nullptr) return false;
            bytes = e->bytes;
            from = e->encoding;
            source = e->Describe();
        }
        if (s.options.stringDataFails.AppliesTo(encoding)) return false;
        std::string converted;
        if (!ConvertText(bytes, from, encoding, &converted)) return false;
        const std::string text = DeliveredText(s.options, converted, encoding);
        const size_t width = EncodingUnitWidth(encoding);

        auto data = std::make_unique<Entity>();
        data->kind = HandleKind::StringData;
        data->note = EncodingName(encoding) + " view of " + source;
        data->storage.assign(text.begin(), text.end());
        if (s.options.stringDataUnterminated.AppliesTo(encoding)) data->storage.insert(data->storage.end(), 4 * width, 'X');
        data->storage.insert(data->storage.end(), width, 0);
        // the storage starts aligned: one byte before the text puts it at an odd address
        const size_t skew = s.options.stringDataMisaligned.AppliesTo(encoding) ? 1 : 0;
        data->storage.insert(data->storage.begin(), skew, 'P');
        Entity* d = s.AddEntity(std::move(data));

        unsigned char fill[kRecordSize] = {};
        void* address = s.options.stringDataNoAddress.AppliesTo(encoding) ? nullptr : d->storage.data() + skew;
        const uint64_t length = text.size();
        void* key = d->handle;
        std::memcpy(fill, &address, 8);
        std::memcpy(fill + 8, &length, 8);
        std::memcpy(fill + 16, &kRecordMarker, 8);
        std::memcpy(fill + 24, &key, 8);
        std::memcpy(fill + 32, &encoding, 4);
        if (!TryWriteMemory(record, fill, sizeof fill)) {
            s.AddFinding(Finding::Kind::BadCall, "PluginGetStringData", "record at an address that cannot be written");
            d->destroyed = true;
            return false;
        }
        s.GivePlugin(d);
        s.NoteLedger("PluginGetStringData", record, d->Describe());
        return true;
    });
}

void PluginDisposeStringData(void* record) {
    GuardVoid("PluginDisposeStringData", [&](Host::State& s) {
        if (record == nullptr) return;
        unsigned char fill[kRecordSize];
        if (!TryReadMemory(record, sizeof fill, fill)) {
            s.AddFinding(Finding::Kind::BadCall, "PluginDisposeStringData", "record at an address that cannot be read");
            return;
        }
        uint64_t marker = 0;
        void* key = nullptr;
        std::memcpy(&marker, fill + 16, 8);
        std::memcpy(&key, fill + 24, 8);
        Entity* e = marker == kRecordMarker ? s.Find(key) : nullptr;
        if (e != nullptr && e->kind != HandleKind::StringData) e = nullptr;
        s.NoteLedger("PluginDisposeStringData", record,
                     e != nullptr ? e->Describe() : "a string data record the host never filled");
        LedgerOverRelease over;
        over.service = "PluginDisposeStringData";
        over.step = s.currentStep;
        if (e == nullptr) {
            over.handle = record;
            over.what = "a string data record the host never filled";
            s.overReleases.push_back(over);
            return;
        }
        if (e->pluginRefs <= 0) {
            over.handle = key;
            over.what = e->Describe();
            over.everHeld = true;
            s.overReleases.push_back(over);
            return;
        }
        e->pluginRefs = 0;
        ++e->givenBack;
        e->destroyed = true;
        // the text is the host's no longer: freed, as a host frees it, so that
        // a reader of it after this is caught where a sanitizer watches (the
        // record itself stays known, to tell a second give-back)
        std::vector<unsigned char>().swap(e->storage);
    });
}

}  // namespace services
}  // namespace standin
