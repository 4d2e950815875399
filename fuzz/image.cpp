// The flash image loader: any file either decodes to pairs that encode
// back to exactly the same bytes (the format has one form), or is refused
// with a reason and no pairs.
#include "fuzz/fuzz_support.h"
#include "platform/nvram_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view in = fuzz_text(data, size);
  NvramPairs pairs = {{"stale", "x"}};
  std::string why;
  if (nvram_image_decode(in, &pairs, &why)) {
    fuzz_check(nvram_image_encode(pairs) == in, "decoded image does not encode back", in);
  } else {
    fuzz_check(pairs.empty() && !why.empty(), "refused image left pairs or no reason", in);
  }
  // The input with its length field and checksum made right: reaches the
  // record checks on every run.
  if (size >= 16) {
    std::string img(in);
    uint32_t len = uint32_t(img.size() - 16);
    for (int i = 0; i < 4; i++) img[size_t(12 + i)] = char((len >> (24 - 8 * i)) & 0xff);
    uint32_t crc = nvram_crc32(img);
    for (int i = 3; i >= 0; i--) img.push_back(char((crc >> (8 * i)) & 0xff));
    if (nvram_image_decode(img, &pairs, &why))
      fuzz_check(nvram_image_encode(pairs) == img, "resealed image does not encode back", img);
    else
      fuzz_check(pairs.empty() && !why.empty(), "refused image left pairs or no reason", img);
  }
  return 0;
}
