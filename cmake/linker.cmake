# With ld.bfd, linking the sanitized programs and their line tables takes minutes of a two-core
# build; lld writes the same programs with a third of the CPU.
find_program(TF_LLD ld.lld)
if(TF_LLD)
  add_link_options(-fuse-ld=lld)
endif()
# Only the shared libraries a program uses are recorded as needed. A test program starts once for
# each case, and every library it loads costs each start: the sanitizers look up their functions
# in all of them and the leak check at exit scans all of their data.
add_link_options(-Wl,--as-needed)
