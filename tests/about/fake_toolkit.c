/* Stands in for a toolkit that the plugin has no dialog module for: it
   answers the version questions as that toolkit's library does, and has
   nothing else.  GTK 1.2 has only the variable. */
#ifdef FAKE_GTK_FUNCTION
unsigned gtk_get_major_version(void) { return FAKE_GTK_MAJOR; }
#endif
const unsigned gtk_major_version = FAKE_GTK_MAJOR;
