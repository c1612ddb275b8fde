/* The loadable object of the sample bundle: its only job is to be loaded. */
int zq_sample_bundle_marker (void) { return 42; }
