# The layers and what each may use. Every src/<layer>/CMakeLists.txt starts with
#   kalvix_layer(<layer> DEPENDS <lower layers...>)
# and the declarations are the one place that says which layer may include
# which: the include-check test reads them back from kalvix_layers.txt.
set(KALVIX_LAYER_FILE ${PROJECT_BINARY_DIR}/kalvix_layers.txt)
file(WRITE ${KALVIX_LAYER_FILE} "")

function(kalvix_layer layer)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS")
  set_property(GLOBAL PROPERTY KALVIX_LAYER_DEPENDS_${layer} "${arg_DEPENDS}")
  set_property(GLOBAL APPEND PROPERTY KALVIX_LAYERS_DECLARED ${layer})
  string(REPLACE ";" " " deps "${arg_DEPENDS}")
  file(APPEND ${KALVIX_LAYER_FILE} "${layer}: ${deps}\n")
endfunction()
