# The program's icon in pixels, rendered at build time from its one drawing,
# packaging/linux/org.ostrevo.Ostrevo.svg, with rsvg-convert (Debian: librsvg2-bin); on Windows
# also packed into an .ico with icotool (Debian: icoutils).

set(OSTREVO_ICON_SVG ${CMAKE_CURRENT_LIST_DIR}/../packaging/linux/org.ostrevo.Ostrevo.svg)
get_filename_component(OSTREVO_ICON_SVG ${OSTREVO_ICON_SVG} ABSOLUTE)
# The sizes Windows picks from for title bars, lists, Explorer and the Start menu.
set(OSTREVO_ICON_SIZES 16 32 48 256)

find_program(OSTREVO_RSVG_CONVERT rsvg-convert)
if(NOT OSTREVO_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert not found (Debian: librsvg2-bin): it renders the program's icon")
endif()

# ostrevo_icon_pngs(FOLDER OUT_VAR): one custom command per size that renders the icon into
# FOLDER/<size>.png; OUT_VAR gets the files. Call it in the folder of the target that uses them.
function(ostrevo_icon_pngs folder out_var)
  set(files)
  foreach(size ${OSTREVO_ICON_SIZES})
    set(png ${folder}/${size}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${OSTREVO_RSVG_CONVERT} --width ${size} --height ${size} --keep-aspect-ratio
              --output ${png} ${OSTREVO_ICON_SVG}
      DEPENDS ${OSTREVO_ICON_SVG}
      COMMENT "Rendering the icon at ${size} px"
      VERBATIM)
    list(APPEND files ${png})
  endforeach()
  set(${out_var} ${files} PARENT_SCOPE)
endfunction()

# ostrevo_icon_ico(TARGET FILE): the custom target TARGET writes FILE, an .ico with every size;
# the largest is kept as PNG inside it, as Windows expects of 256 px images.
function(ostrevo_icon_ico target file)
  find_program(OSTREVO_ICOTOOL icotool)
  if(NOT OSTREVO_ICOTOOL)
    message(FATAL_ERROR "icotool not found (Debian: icoutils): it makes the programs' .ico")
  endif()
  get_filename_component(folder ${file} DIRECTORY)
  ostrevo_icon_pngs(${folder}/icon-png pngs)
  set(args)
  foreach(png ${pngs})
    if(png MATCHES "/256\\.png$")
      list(APPEND args --raw=${png})
    else()
      list(APPEND args ${png})
    endif()
  endforeach()
  add_custom_command(OUTPUT ${file}
    COMMAND ${OSTREVO_ICOTOOL} --create --output=${file} ${args}
    DEPENDS ${pngs}
    COMMENT "Packing the icon into ${file}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${file})
endfunction()
