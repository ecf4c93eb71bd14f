/* ipmi_replay FILE: sends each request of FILE through /dev/ipmi0 with the kernel's ioctls and
 * nothing else (one in flight, poll for the answer), and prints how many a second that made: the
 * floor bexmond's own exchanges through the device are compared with. FILE holds one request a
 * line, as the driver library records them (BEXMOND_IPMI_RECORD): "TIMEOUT_MS RSSA NETFN LUN CMD
 * [DATA...]", the time-out in decimal, the bytes in hexadecimal. A bridged request gets the
 * kernel retries the program gives it for that time-out. Answers are read and dropped. */
#include <fcntl.h>
#include <linux/ipmi.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: ipmi_replay FILE\n");
    return 2;
  }
  FILE* in = fopen(argv[1], "r");
  if (!in) {
    perror(argv[1]);
    return 1;
  }
  int fd = open("/dev/ipmi0", O_RDWR);
  if (fd < 0) {
    perror("/dev/ipmi0");
    return 1;
  }
  char line[2048];
  long count = 0, unanswered = 0;
  double start = now_ms();
  while (fgets(line, sizeof line, in)) {
    unsigned char bytes[300];
    int n = 0;
    char* p = strtok(line, " \n");
    if (!p) continue;
    long timeout_ms = strtol(p, NULL, 10);
    for (p = strtok(NULL, " \n"); p && n < (int)sizeof bytes; p = strtok(NULL, " \n")) {
      bytes[n++] = (unsigned char)strtoul(p, NULL, 16);
    }
    if (n < 4) continue;
    struct ipmi_system_interface_addr si = {IPMI_SYSTEM_INTERFACE_ADDR_TYPE, IPMI_BMC_CHANNEL, bytes[2]};
    struct ipmi_ipmb_addr ipmb = {IPMI_IPMB_ADDR_TYPE, 0, bytes[0], bytes[2]};
    struct ipmi_req req;
    memset(&req, 0, sizeof req);
    if (bytes[0] == 0x20) {
      req.addr = (unsigned char*)&si;
      req.addr_len = sizeof si;
    } else {
      req.addr = (unsigned char*)&ipmb;
      req.addr_len = sizeof ipmb;
    }
    req.msgid = ++count;
    req.msg.netfn = bytes[1];
    req.msg.cmd = bytes[3];
    req.msg.data = n > 4 ? bytes + 4 : NULL;
    req.msg.data_len = (unsigned short)(n - 4);
    int sent;
    if (bytes[0] == 0x20) {
      sent = ioctl(fd, IPMICTL_SEND_COMMAND, &req);
    } else {
      /* As the program sends a bridged request: a try a second, two when they fit in the
       * time-out with half a second to spare. */
      struct ipmi_req_settime timed;
      memset(&timed, 0, sizeof timed);
      timed.req = req;
      timed.retries = timeout_ms - 500 >= 2000 ? 1 : 0;
      timed.retry_time_ms = timeout_ms - 500 >= 1000 ? 1000 : (timeout_ms > 500 ? (unsigned)(timeout_ms - 500) : 1);
      sent = ioctl(fd, IPMICTL_SEND_COMMAND_SETTIME, &timed);
    }
    if (sent < 0) {
      perror("IPMICTL_SEND_COMMAND");
      return 1;
    }
    for (;;) {
      struct pollfd pfd = {fd, POLLIN, 0};
      if (poll(&pfd, 1, 12000) <= 0) {
        ++unanswered;
        break;
      }
      unsigned char data[IPMI_MAX_MSG_LENGTH];
      struct ipmi_addr addr;
      struct ipmi_recv recv;
      memset(&recv, 0, sizeof recv);
      recv.addr = (unsigned char*)&addr;
      recv.addr_len = sizeof addr;
      recv.msg.data = data;
      recv.msg.data_len = sizeof data;
      if (ioctl(fd, IPMICTL_RECEIVE_MSG_TRUNC, &recv) < 0) continue;
      if (recv.recv_type == IPMI_RESPONSE_RECV_TYPE && recv.msgid == req.msgid) break;
    }
  }
  double ms = now_ms() - start;
  printf("replay exchanges=%ld unanswered=%ld ms=%.0f per_second=%.0f\n", count, unanswered, ms,
         ms > 0 ? count * 1000.0 / ms : 0.0);
  close(fd);
  return 0;
}
