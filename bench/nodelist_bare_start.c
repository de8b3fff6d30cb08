/* A process that does nothing: the start-up and exit any plain C program pays, linked like
   crashlist (the C library alone). bench/nodelist_pairs.py takes it off crashlist's time. */
int main(void) {
  return 0;
}
