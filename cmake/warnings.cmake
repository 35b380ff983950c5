# Project-wide compiler settings: strict warnings everywhere, sanitizers on demand.
add_compile_options(-Wall -Wextra -Wpedantic)
if(HALVO_WERROR)
  add_compile_options(-Werror)
endif()
if(HALVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(HALVO_TSAN)
  # Where threads meet: the whole build, libraries included, so that a race
  # inside the library shows too.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
