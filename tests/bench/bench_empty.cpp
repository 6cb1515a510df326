// An empty windowless Windows program, like the worker: what one process start costs, for
// roundtrip_bench.
int main() { return 0; }
