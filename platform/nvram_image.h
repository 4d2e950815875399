// The flash image of the configuration store: one plain file, read and
// written with ordinary I/O (never memory-mapped, so it works on JFFS2 and
// UBIFS).
//
// Layout, every number big-endian:
//   offset 0   magic   "NVIM" (0x4E56494D)
//          4   version (u32, 1)
//          8   count   (u32, number of records)
//         12   length  (u32, bytes of the records that follow)
//         16   records: key length (u16), value length (u32), key, value
//   16+length  CRC-32 (IEEE 802.3) of every byte before it
// Records are sorted by key; keys obey the store's key rules, values hold no
// NUL. Anything else (short file, trailing bytes, bad checksum) is damage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using NvramPairs = std::vector<std::pair<std::string, std::string>>;

constexpr uint32_t kNvramImageMagic = 0x4E56494Du;  // "NVIM"
constexpr uint32_t kNvramImageVersion = 1;
constexpr size_t kNvramImageMaxSize = 64u << 20;  // larger files are refused
constexpr size_t kNvramMaxKey = 511;              // longest key the store takes

uint32_t nvram_crc32(std::string_view data);
uint64_t nvram_fnv1a64(std::string_view data, uint64_t h = 0xcbf29ce484222325ull);

// A key the store accepts: 1 to kNvramMaxKey bytes, no '=', NUL or newline.
bool nvram_key_ok(std::string_view key);

// pairs must be sorted by key and obey the key and value rules.
std::string nvram_image_encode(const NvramPairs &pairs);
// False (with a reason in *why) when the image is damaged; out is then empty.
bool nvram_image_decode(std::string_view image, NvramPairs *out, std::string *why);

// The streaming form of nvram_image_encode followed by nvram_image_write_file,
// for a store too large to hold twice: the image goes through a small
// buffer straight into path + ".tmp" (same file handling, same bytes).
// The header needs the record count and the records' length (6 + key +
// value bytes each) up front; add the records in key order; close checks
// that they match the header, and with commit true seals the image (CRC,
// fsync, rename, fsync of the directory), else removes the temporary file.
// Both return 0 on success; close frees the stream in any case.
struct NvramImageStream;
NvramImageStream *nvram_image_stream_open(const std::string &path, uint32_t count,
                                          uint32_t length, std::string *why);
void nvram_image_stream_add(NvramImageStream *s, std::string_view key, std::string_view value);
int nvram_image_stream_close(NvramImageStream *s, bool commit, std::string *why);

// Reads the whole file with read(2). 1: read, 0: no such file, -1: error
// (errno text in *why) or larger than kNvramImageMaxSize.
int nvram_image_read_file(const std::string &path, std::string *data, std::string *why);
// Writes data to path + ".tmp", fsyncs it, renames it over path and fsyncs
// the directory, creating missing directories. Mode 0600. 0 on success.
// Callers serialise writers to one path (the temporary name is fixed).
int nvram_image_write_file(const std::string &path, std::string_view data, std::string *why);
