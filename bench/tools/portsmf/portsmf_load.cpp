// The peer of smf_load: portsmf reads the same file into its sequence and prints how many
// events it holds (notes count once; their Note Offs are folded into them).
//   portsmf_load FILE
// allegro.h uses memcpy and friends without including their header.
#include <cstdio>
#include <cstring>

#include <allegro.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  Alg_seq seq(argv[1], true);
  if (seq.get_read_error() != alg_no_error) {
    std::fprintf(stderr, "portsmf could not read %s\n", argv[1]);
    return 1;
  }
  long events = 0;
  for (int i = 0; i < seq.tracks(); ++i) events += seq.track(i)->length();
  std::printf("%ld\n", events);
  return 0;
}
