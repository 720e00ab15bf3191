#pragma once
/* The device's configuration of the TCP/IP stack. The same file builds the
 * stack for the board and for the simulator. */
#include <stdint.h>

#include "arch/sys_arch.h" /* the core-locking checks below */

/* ---- operating system ---- */
#define NO_SYS 0
#define SYS_LIGHTWEIGHT_PROT 1
#define LWIP_TCPIP_CORE_LOCKING 1
#define LWIP_TCPIP_CORE_LOCKING_INPUT 0
#define LWIP_ASSERT_CORE_LOCKED() sys_check_core_locking()
#define LWIP_MARK_TCPIP_THREAD() sys_mark_tcpip_thread()
#define LWIP_NETCONN_SEM_PER_THREAD 1
#define LWIP_NETCONN_FULLDUPLEX 1

#define TCPIP_THREAD_NAME "LwipTcpIp"
#define TCPIP_THREAD_STACKSIZE 4096
#define TCPIP_THREAD_PRIO 17 /* KivoThreadPriorityHigh */
#define TCPIP_MBOX_SIZE 32
#define DEFAULT_THREAD_STACKSIZE 2048
#define DEFAULT_THREAD_PRIO 16
#define DEFAULT_RAW_RECVMBOX_SIZE 8
#define DEFAULT_UDP_RECVMBOX_SIZE 16
#define DEFAULT_TCP_RECVMBOX_SIZE 32
#define DEFAULT_ACCEPTMBOX_SIZE 8

/* ---- memory (sized for the board's RAM) ---- */
#if UINTPTR_MAX > 0xFFFFFFFFu
#define MEM_ALIGNMENT 8 /* pointers in pool elements stay aligned on a 64-bit host */
#else
#define MEM_ALIGNMENT 4
#endif
#define MEM_SIZE (48 * 1024)
#define MEMP_NUM_PBUF 32
/* Control blocks for every manager the firmware runs at once:
 *  UDP (16): a wake-up socket per event manager (web server, cloud client,
 *    BLE repeater, two downloads) and the one sender they share (6); DNS of
 *    three managers (3); SNTP (1); mDNS (1); DHCP client (1); DHCP server
 *    (1); 3 spare.
 *  TCP (28): the web server's 12 connections; the cloud session (1); the
 *    loopback bridges' client ends (BLE 1, cloud requests 2); two downloads
 *    (2); shell sessions (5); iperf (1); 4 for connections in TIME-WAIT
 *    (the stack reuses the oldest of those when the pool runs out).
 *  Listeners (8): web server, shell (Wi-Fi and USB), iperf, spare.
 *  Sockets (40): every TCP and UDP one above that is a socket.
 * On the board (Cortex-M33, arm-none-eabi-gcc -Os) the pools and the socket
 * table take 84.0 KiB of RAM (71.8 KiB of it the frame buffers, sized for
 * a USB frame: see TCP_MSS), the pools' counts 3.5 KiB
 * more than with 8 UDP, 16 TCP, 24 sockets and 16 netbufs before (a TCP
 * block 164 B, UDP 40 B, netconn 56 B plus its socket 20 B, netbuf 16 B):
 * under 0.5% of the STM32U5's 786 KiB of SRAM; MEM_SIZE below is apart. */
#define MEMP_NUM_RAW_PCB 4
#define MEMP_NUM_UDP_PCB 16
#define MEMP_NUM_TCP_PCB 28
#define MEMP_NUM_TCP_PCB_LISTEN 8
#define MEMP_NUM_TCP_SEG 64
#define MEMP_NUM_NETBUF 24
#define MEMP_NUM_NETCONN 40
#define MEMP_NUM_SELECT_CB 10
#define MEMP_NUM_TCPIP_MSG_API 16
#define MEMP_NUM_TCPIP_MSG_INPKT 32
#define MEMP_NUM_SYS_TIMEOUT (LWIP_NUM_SYS_TIMEOUT_INTERNAL + 8)
#define PBUF_POOL_SIZE 48
#define LWIP_NETIF_TX_SINGLE_PBUF 1 /* a transmitted frame is one buffer */

/* ---- links: Ethernet with the 2-byte pad, ARP, loopback ---- */
#define ETH_PAD_SIZE 2
#define LWIP_ARP 1
#define ARP_TABLE_SIZE 10
#define ARP_QUEUEING 1
#define LWIP_ETHERNET 1
#define LWIP_NETIF_STATUS_CALLBACK 1
#define LWIP_NETIF_LINK_CALLBACK 1
#define LWIP_NETIF_EXT_STATUS_CALLBACK 1
#define LWIP_NETIF_HOSTNAME 1
#define LWIP_NETIF_API 1
#define LWIP_NUM_NETIF_CLIENT_DATA 2
#define LWIP_NETIF_LOOPBACK 1
#define LWIP_HAVE_LOOPIF 1
#define LWIP_LOOPBACK_MAX_PBUFS 16

/* ---- protocols ---- */
#define LWIP_IPV4 1
#define LWIP_IPV6 0
#define IP_REASSEMBLY 1
#define IP_FRAG 1
#define LWIP_ICMP 1
#define LWIP_RAW 1
#define LWIP_UDP 1
#define LWIP_TCP 1
#define LWIP_DHCP 1
#define DHCP_DOES_ARP_CHECK 0
#define LWIP_AUTOIP 0
#define LWIP_IGMP 1
#define LWIP_DNS 1
#define DNS_MAX_SERVERS 2
#define LWIP_BROADCAST_PING 1
#define LWIP_MULTICAST_PING 1

/* Segments as large as the USB interface's MTU allows (1500 - 40). The
 * stack announces and sends no more than an interface's MTU leaves, so over
 * the Wi-Fi module (MTU 1005: one Ethernet frame fits one intercom frame)
 * they stay at 1005 - 40. Windows and send buffers are 16 of those smaller
 * segments. A pool buffer holds a whole USB frame: 48 x 492 B (23.1 KiB)
 * more than with 965-byte segments; with a USB frame over two smaller
 * buffers instead, uploads over USB were 15% slower. */
#define TCP_MSS 1460
#define TCP_SEGMENT_WIFI (1005 - 40)
#define TCP_WND (16 * TCP_SEGMENT_WIFI)
#define TCP_SND_BUF (16 * TCP_SEGMENT_WIFI)
#define TCP_SND_QUEUELEN (4 * TCP_SND_BUF / TCP_SEGMENT_WIFI)
#define TCP_QUEUE_OOSEQ 1
#define LWIP_TCP_KEEPALIVE 1
#define LWIP_WND_SCALE 0

/* ---- hooks ---- */
#define LWIP_HOOK_FILENAME "lwip_hooks.h"
#define LWIP_HOOK_IP4_INPUT(p, input_netif) lwip_hook_ip4_input_strict(p, input_netif)

/* ---- applications (used by the USB network) ---- */
#define LWIP_MDNS_RESPONDER 1
#define MDNS_MAX_SERVICES 2

/* ---- sequential and socket API ---- */
#define LWIP_NETCONN 1
#define LWIP_SOCKET 1
#define LWIP_COMPAT_SOCKETS 1
#define LWIP_POSIX_SOCKETS_IO_NAMES 0 /* read/write/close keep their C library meaning */
#define LWIP_SOCKET_SELECT 1
#define LWIP_SOCKET_POLL 1
#define LWIP_SO_RCVTIMEO 1
#define LWIP_SO_SNDTIMEO 1
#define LWIP_SO_RCVBUF 1
#define LWIP_SO_LINGER 1
#define SO_REUSE 1
#define LWIP_TCPIP_TIMEOUT 1

/* ---- statistics and checks ---- */
#define LWIP_STATS 1
#define LWIP_STATS_DISPLAY 0
#define SYS_STATS 1
#define MEM_STATS 1
#define MEMP_STATS 1
#define LWIP_CHKSUM_ALGORITHM 3

