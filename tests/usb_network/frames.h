/*
 * Builds raw Ethernet frames for UDP, TCP SYN and ICMP echo, and takes received frames apart
 * again. Each builder fills its transport header, computes the checksum while that field is still
 * zero, and hands the bytes to ip_frame, which adds the IPv4 and Ethernet headers. Multi-byte
 * fields are in network byte order. parse goes the other way and yields addresses, ports and
 * payload for matching.
 */
#pragma once
/* Ethernet frames as the computer on the USB cable would send them. */
#include <cstdint>
#include <cstring>
#include <vector>

namespace usb_test {

using Frame = std::vector<uint8_t>;

struct Ip4 {
    uint8_t b[4];
};

// Adds up big-endian 16-bit words, and an odd last byte counts as the high half of a word. Carries
// are folded back until none is left: 0x1FFFF becomes 0x10000 and then 1, so one pass is not
// enough. The sum argument lets a pseudo header be included.
inline uint16_t checksum(const uint8_t* data, size_t size, uint32_t sum = 0) {
    for(size_t i = 0; i + 1 < size; i += 2) sum += (uint32_t(data[i]) << 8) | data[i + 1];
    if(size & 1) sum += uint32_t(data[size - 1]) << 8;
    while(sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

inline void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

inline uint16_t get16(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}

/* Ethernet + IPv4 around a transport payload (its checksum filled by the caller's builder). */
inline Frame ip_frame(const uint8_t dst_mac[6], const uint8_t src_mac[6], Ip4 src, Ip4 dst, uint8_t protocol,
                      const std::vector<uint8_t>& transport) {
    // The vector starts zeroed, so header fields that are not set below, such as the fragment
    // offset, are zero.
    Frame f(14 + 20 + transport.size());
    memcpy(&f[0], dst_mac, 6);
    memcpy(&f[6], src_mac, 6);
    f[12] = 0x08;
    f[13] = 0x00;
    uint8_t* ip = &f[14];
    // Version 4 and a header of 5 words of 4 bytes, the 20 bytes assumed throughout.
    ip[0] = 0x45;
    put16(ip + 2, static_cast<uint16_t>(20 + transport.size()));
    ip[8] = 64;
    ip[9] = protocol;
    memcpy(ip + 12, src.b, 4);
    memcpy(ip + 16, dst.b, 4);
    // Must follow the other header fields, with its own two bytes still zero; it covers the header
    // only, not the payload.
    put16(ip + 10, checksum(ip, 20));
    memcpy(ip + 20, transport.data(), transport.size());
    return f;
}

// The pseudo header is never sent, it only enters the UDP and TCP checksums. The sum is returned
// unfolded, since checksum() folds it together with the rest.
inline uint32_t pseudo_sum(Ip4 src, Ip4 dst, uint8_t protocol, size_t length) {
    uint8_t pseudo[12];
    memcpy(pseudo, src.b, 4);
    memcpy(pseudo + 4, dst.b, 4);
    pseudo[8] = 0;
    pseudo[9] = protocol;
    put16(pseudo + 10, static_cast<uint16_t>(length));
    uint32_t sum = 0;
    for(int i = 0; i < 12; i += 2) sum += (uint32_t(pseudo[i]) << 8) | pseudo[i + 1];
    return sum;
}

inline Frame udp_frame(const uint8_t dst_mac[6], const uint8_t src_mac[6], Ip4 src, Ip4 dst, uint16_t sport,
                       uint16_t dport, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> udp(8 + payload.size());
    put16(&udp[0], sport);
    put16(&udp[2], dport);
    put16(&udp[4], static_cast<uint16_t>(udp.size()));
    memcpy(&udp[8], payload.data(), payload.size());
    uint16_t sum = checksum(udp.data(), udp.size(), pseudo_sum(src, dst, 17, udp.size()));
    // In UDP over IPv4 a zero field means that no checksum was computed, so a computed zero is
    // sent as 0xFFFF.
    put16(&udp[6], sum == 0 ? 0xFFFF : sum);
    return ip_frame(dst_mac, src_mac, src, dst, 17, udp);
}

inline Frame tcp_syn(const uint8_t dst_mac[6], const uint8_t src_mac[6], Ip4 src, Ip4 dst, uint16_t sport,
                     uint16_t dport) {
    std::vector<uint8_t> tcp(20);
    put16(&tcp[0], sport);
    put16(&tcp[2], dport);
    tcp[4] = 0x12, tcp[5] = 0x34, tcp[6] = 0x56, tcp[7] = 0x78; // sequence
    tcp[12] = 0x50;                                              // header length 20
    tcp[13] = 0x02;                                              // SYN
    put16(&tcp[14], 8192);
    put16(&tcp[16], checksum(tcp.data(), tcp.size(), pseudo_sum(src, dst, 6, tcp.size())));
    return ip_frame(dst_mac, src_mac, src, dst, 6, tcp);
}

inline Frame icmp_echo(const uint8_t dst_mac[6], const uint8_t src_mac[6], Ip4 src, Ip4 dst, size_t data_size) {
    std::vector<uint8_t> icmp(8 + data_size);
    icmp[0] = 8;
    put16(&icmp[4], 0x4242);
    put16(&icmp[6], 1);
    for(size_t i = 0; i < data_size; i++) icmp[8 + i] = uint8_t(i);
    // ICMP for IPv4 has no pseudo header, so the sum covers just the message itself.
    put16(&icmp[2], checksum(icmp.data(), icmp.size()));
    return ip_frame(dst_mac, src_mac, src, dst, 1, icmp);
}

/* Ethernet type, IP protocol and ports of a frame, for matching. */
struct Parsed {
    bool ip = false;
    uint8_t protocol = 0;
    Ip4 src{}, dst{};
    uint16_t sport = 0, dport = 0;
    uint8_t tcp_flags = 0;
    // Points into the parsed frame, so it is valid only while that vector lives and is not
    // resized.
    const uint8_t* payload = nullptr;
    size_t payload_size = 0;
};

inline Parsed parse(const Frame& f) {
    Parsed p;
    // 34 bytes are the Ethernet header and the shortest IPv4 header; anything shorter or of
    // another type comes back with ip false.
    if(f.size() < 34 || f[12] != 0x08 || f[13] != 0x00) return p;
    const uint8_t* ip = &f[14];
    size_t header = size_t(ip[0] & 0x0F) * 4;
    p.ip = true;
    p.protocol = ip[9];
    memcpy(p.src.b, ip + 12, 4);
    memcpy(p.dst.b, ip + 16, 4);
    const uint8_t* t = ip + header;
    // The IP length is used instead of the frame size, so padding behind the packet does not count
    // as payload: a UDP packet of 33 bytes has 33 - 20 - 8 = 5. If the length does not fit the
    // frame, the addresses remain set but ports and payload stay empty.
    size_t total = get16(ip + 2);
    if(14 + total > f.size() || total < header) return p;
    if((p.protocol == 17 || p.protocol == 6) && total >= header + 8) {
        p.sport = get16(t);
        p.dport = get16(t + 2);
        if(p.protocol == 6) p.tcp_flags = t[13];
        // TCP states its header length in 4-byte words in the upper half of byte 12: 0x50 gives 5
        // * 4 = 20.
        size_t l4 = p.protocol == 17 ? 8 : size_t(t[12] >> 4) * 4;
        p.payload = t + l4;
        p.payload_size = total - header - l4;
    }
    return p;
}

} // namespace usb_test
