# Run at build time (cmake -P): copies the documents the package installs into
# OUT, each one larger than 4 KB compressed with gzip -9n (name.gz), the others
# as they are, the way Debian wants /usr/share/doc (dh_compress's rule).
#   cmake -DOUT=dir -DGZIP=gzip "-DFILES=a;b" -P doc_files.cmake
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
foreach(source IN LISTS FILES)
  get_filename_component(name "${source}" NAME)
  file(SIZE "${source}" size)
  if(size GREATER 4096)
    execute_process(COMMAND "${GZIP}" -9n -c "${source}" OUTPUT_FILE "${OUT}/${name}.gz"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip could not compress ${source}")
    endif()
  else()
    file(COPY "${source}" DESTINATION "${OUT}")
  endif()
endforeach()
