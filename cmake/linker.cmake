# With ld.bfd, linking the sanitized programs and their line tables takes minutes of a two-core
# build; lld writes the same programs with a third of the CPU.
find_program(TF_LLD ld.lld)
if(TF_LLD)
  add_link_options(-fuse-ld=lld)
endif()
