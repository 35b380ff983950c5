// Controller frame: length byte, command byte, payload, 8-bit sum.
#ifndef HALVO_CONTROLLER_FRAME_H
#define HALVO_CONTROLLER_FRAME_H

#include <cstddef>
#include <cstdint>

namespace halvo {

// Low 8 bits of the sum of bytes[0..n).
inline std::uint8_t frame_checksum(const unsigned char* bytes, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += bytes[i];
    return static_cast<std::uint8_t>(sum);
}

// Sets byte 0 to length and the last byte to the checksum of the others.
inline void finish_frame(unsigned char* frame, std::size_t length) {
    frame[0] = static_cast<unsigned char>(length);
    frame[length - 1] = frame_checksum(frame, length - 1);
}

// Memory read of count bytes at a 16-bit address: 10 bytes. The reply has
// 3 + count bytes: length, 0x00, the data, checksum.
constexpr std::size_t kMemoryReadLength = 10;
inline std::size_t build_memory_read(unsigned char* frame, std::uint16_t address,
                                     std::uint8_t count) {
    const unsigned char body[] = {0,
                                  0x00,
                                  0x20,
                                  0x00,
                                  0x00,
                                  0x00,
                                  static_cast<unsigned char>(address & 0xFF),
                                  static_cast<unsigned char>(address >> 8),
                                  count,
                                  0};
    for (std::size_t i = 0; i < kMemoryReadLength; ++i) frame[i] = body[i];
    finish_frame(frame, kMemoryReadLength);
    return kMemoryReadLength;
}

// Memory write of k bytes at a 24-bit address: 7 + k bytes; 4-byte reply.
inline std::size_t build_memory_write(unsigned char* frame, std::uint32_t address,
                                      const unsigned char* data, std::size_t k) {
    frame[1] = 0x00;
    frame[2] = 0x02;
    frame[3] = static_cast<unsigned char>(address & 0xFF);
    frame[4] = static_cast<unsigned char>((address >> 8) & 0xFF);
    frame[5] = static_cast<unsigned char>((address >> 16) & 0xFF);
    for (std::size_t i = 0; i < k; ++i) frame[6 + i] = data[i];
    finish_frame(frame, 7 + k);
    return 7 + k;
}

}  // namespace halvo

#endif
