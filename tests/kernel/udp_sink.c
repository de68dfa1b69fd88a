// SPDX-License-Identifier: Apache-2.0
/*
 * Receives datagrams on 127.0.0.1 at a UDP port inside the virtual machine
 * and prints each as one line of hex bytes, until it has COUNT of them or
 * SECONDS have passed: udp_sink PORT COUNT SECONDS.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: udp_sink PORT COUNT SECONDS\n");
        return 2;
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons(atoi(argv[1]))};
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, (struct sockaddr *)&addr, sizeof(addr)) != 0) {
        perror("udp_sink");
        return 1;
    }
    int count = atoi(argv[2]);
    time_t end = time(NULL) + atoi(argv[3]);
    struct timeval tick = {.tv_sec = 0, .tv_usec = 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof(tick));
    for (int got = 0; got < count && time(NULL) < end;) {
        unsigned char buf[2048];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n < 0) continue;
        for (ssize_t i = 0; i < n; ++i)
            printf("%02x", buf[i]);
        printf("\n");
        fflush(stdout);
        ++got;
    }
    return 0;
}
