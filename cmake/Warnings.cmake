add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# Stack traces name our own functions only when the executable exports its symbols.
set(CMAKE_ENABLE_EXPORTS ON)
