/*
 * Writes each entry's local header and data in turn while building its central directory record in
 * memory. It then appends the central directories as ZipEnd lists them, an optional Zip64 end
 * record with its locator, and the 32-bit end record naming the last directory. All integers go
 * out little-endian through put16, put32 and put64.
 */
#include "zip_builder.h"

#include <zlib.h>
#include <zstd.h>

#include <stdexcept>

namespace fixtures {

namespace {

void put16(std::string& out, std::uint32_t v) {
    // Little-endian: put16(out, 0x1234) appends 0x34 then 0x12, and bits above 16 are dropped.
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

std::string raw_deflate(const std::string& data) {
    z_stream stream{};
    // A negative window of 15 gives raw deflate with no zlib header or checksum, which is the form
    // zip entries hold.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // Sized by deflateBound so that a single Z_FINISH call completes the stream.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string zstd(const std::string& data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    if (ZSTD_isError(size)) throw std::runtime_error("ZSTD_compress");
    out.resize(size);
    return out;
}

}  // namespace

std::string zip_unicode_path_field(const std::string& written_for, const std::string& unicode) {
    std::string field;
    put16(field, 0x7075);
    // The data size counts the version byte and the four-byte CRC, so a 6-byte unicode name gives
    // 11 and the whole field is 15 bytes.
    put16(field, static_cast<std::uint32_t>(5 + unicode.size()));
    field += '\x01';
    put32(field, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(written_for.data()),
                                                  static_cast<uInt>(written_for.size()))));
    field += unicode;
    return field;
}

std::string zip_bytes(const std::vector<ZipEntry>& entries, const std::vector<std::size_t>& central_order) {
    return zip_bytes(entries, central_order.empty() ? ZipEnd{} : ZipEnd{{central_order}});
}

std::string zip_bytes(const std::vector<ZipEntry>& entries, const ZipEnd& end) {
    std::string out;
    std::vector<std::string> records;
    for (const auto& entry : entries) {
        std::string& directory = records.emplace_back();
        std::string packed;
        std::uint16_t method = 0;
        switch (entry.method) {
            case ZipMethod::Stored: packed = entry.content; break;
            case ZipMethod::Deflate: packed = raw_deflate(entry.content), method = 8; break;
            case ZipMethod::Zstd: packed = zstd(entry.content), method = 93; break;
        }
        // The CRC covers the uncompressed content, which for a link is its target.
        auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()), static_cast<uInt>(entry.content.size())));
        // Taken before the local header is written, since the central record must point at the
        // header's start.
        auto offset = static_cast<std::uint32_t>(out.size());
        // Only the uncompressed size may lie; the compressed size written below is the real length
        // of packed.
        auto size = entry.stated_size.value_or(static_cast<std::uint32_t>(entry.content.size()));
        // 63 for zstd and 20 otherwise, written as the version needed and as the low byte of the
        // version made by.
        std::uint16_t version = method == 93 ? 63 : 20;

        put32(out, 0x04034b50);
        put16(out, version);
        const std::uint16_t flags = entry.utf8_name ? 0x0800 : 0;  // bit 11: the name is UTF-8
        put16(out, flags);
        put16(out, method);
        put16(out, 0);     // time
        put16(out, 0x21);  // date: 1980-01-01
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(packed.size()));
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(entry.name.size()));
        put16(out, static_cast<std::uint32_t>(entry.extra.size()));
        out += entry.name;
        out += entry.extra;
        out += packed;

        put32(directory, 0x02014b50);
        put16(directory, (3 << 8) | version);  // made by Unix: the external attributes hold the mode
        put16(directory, version);
        put16(directory, flags);
        put16(directory, method);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, crc);
        put32(directory, static_cast<std::uint32_t>(packed.size()));
        put32(directory, size);
        put16(directory, static_cast<std::uint32_t>(entry.name.size()));
        put16(directory, static_cast<std::uint32_t>(entry.extra.size()));
        // Comment length, starting disk and internal attributes, all zero.
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // The upper half holds the Unix mode, and folders (mode with 040000 set) also set the DOS
        // directory bit 0x10.
        put32(directory, entry.mode << 16 | ((entry.mode & 040000) ? 0x10 : 0));
        put32(directory, offset);
        directory += entry.name;
        directory += entry.extra;
    }
    struct Written {
        std::uint32_t offset, size, count;
    };
    std::vector<Written> written;
    std::vector<std::vector<std::size_t>> directories = end.directories;
    if (directories.empty()) {
        directories.emplace_back();
        for (std::size_t i = 0; i < records.size(); ++i) directories.back().push_back(i);
    }
    for (const auto& listed : directories) {
        const auto offset = static_cast<std::uint32_t>(out.size());
        // at throws std::out_of_range for an index past the entries, and a repeated index writes
        // the same record twice.
        for (std::size_t index : listed) out += records.at(index);
        written.push_back(
            {offset, static_cast<std::uint32_t>(out.size() - offset), static_cast<std::uint32_t>(listed.size())});
    }
    if (end.zip64_names) {
        const Written& named = written.at(*end.zip64_names);
        const auto record = static_cast<std::uint32_t>(out.size());
        put32(out, 0x06064b50);
        // The default 44 is the true size: the record written here is 56 bytes, less the 12 of its
        // signature and size field.
        put64(out, end.zip64_stated_size);
        put16(out, (3 << 8) | 45);  // made by Unix, Zip64's version
        put16(out, 45);
        put32(out, 0);  // this disk
        put32(out, 0);  // the directory's disk
        // Entry counts on this disk and in total, then the directory's size and offset, each
        // widened to 64 bits.
        for (std::uint64_t value : {named.count, named.count, named.size, named.offset}) put64(out, value);
        put32(out, 0x07064b50);
        put32(out, 0);  // the Zip64 end record's disk
        // The locator points back at the start of the Zip64 end record.
        put64(out, record);
        put32(out, end.locator_disks);
    }
    const Written& last = written.back();
    const bool marks = end.marks_in_32bit_end;
    // Measured before the 32-bit end record is written, so with this option the size runs from the
    // last directory's start over the Zip64 record and locator. A 46-byte directory followed by
    // them gives 46 + 56 + 20 = 122.
    const auto size = end.size_counts_zip64_end ? static_cast<std::uint32_t>(out.size()) - last.offset : last.size;
    put32(out, 0x06054b50);
    // Both disk numbers are zero.
    put16(out, 0);
    put16(out, 0);
    put16(out, marks ? 0xffff : last.count);
    put16(out, marks ? 0xffff : last.count);
    put32(out, marks ? 0xffffffff : size);
    put32(out, marks ? 0xffffffff : last.offset);
    // No archive comment.
    put16(out, 0);
    return out;
}

}  // namespace fixtures
