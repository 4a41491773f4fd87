# The self-check as CI runs it: cmake -DPROGRAM=<veldrian> -DWORK=<folder> -P SelfCheckTest.cmake.
# The program runs offscreen with its home and desktop folders on an empty read-only folder
# and a temporary folder of its own; the test passes when it exits 0, its last two lines are
# "<n> passed, 0 failed" and "SELFCHECK PASS", and both folders are empty afterwards.
# With -DSNAPSHOTS=ON it also draws its pictures into a folder that does not exist yet, and
# the folder must hold both pictures of every snapshot at twice its size, and the text list;
# then it runs once more into a second folder, and every file there must be byte for byte the
# first run's: a picture that shows the time, a port, a folder or a moment of an animation
# would differ (-DONCE=ON draws once and compares nothing). With -DSCALE=<factor> both runs
# draw at that Qt scale factor.
get_filename_component(WORK "${WORK}" ABSOLUTE)
file(REMOVE_RECURSE "${WORK}")
set(problems "")
set(runs first)
if(SNAPSHOTS AND NOT ONCE)
  set(runs first second)
endif()
set(scaleVariables "")
if(SCALE)
  set(scaleVariables "QT_SCALE_FACTOR=${SCALE}")
endif()
# CTest runs the self-check beside every other test and, in CI, beside two sanitizer legs on
# as few as two cores, where the loop is held now and then without a wait for a processor to
# show it (a page fault waiting on the memory map another thread holds) and a window's first
# paint takes two to three times its quiet processor time. There a stall past 50 ms is said
# on the WARN line, and only one seen in calls to the disk fails; run alone, the self-check
# fails on either.
set(loopStalls "PLIMSA_LOOP_STALLS=shared")
foreach(run IN LISTS runs)
  file(MAKE_DIRECTORY "${WORK}/home" "${WORK}/tmp")
  set(snapshotArguments "")
  set(snapshots "${WORK}/pictures-${run}/of/the/views")
  if(SNAPSHOTS)
    set(snapshotArguments --snapshots "${snapshots}")
  endif()
  file(CHMOD "${WORK}/home" DIRECTORY_PERMISSIONS OWNER_READ OWNER_EXECUTE)
  set(home "${WORK}/home")
  string(TIMESTAMP started "%s%f" UTC)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${scaleVariables} ${loopStalls} "HOME=${home}" "XDG_CONFIG_HOME=${home}"
            "XDG_DATA_HOME=${home}" "XDG_CACHE_HOME=${home}" "XDG_STATE_HOME=${home}" "XDG_RUNTIME_DIR=${home}"
            "TMPDIR=${WORK}/tmp" "${PROGRAM}" --selfcheck --demo ${snapshotArguments}
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
  string(TIMESTAMP ended "%s%f" UTC)
  math(EXPR millis "(${ended} - ${started}) / 1000")
  message("self-check wall time (${run} run): ${millis} ms")
  if(errors)
    message("standard error:\n${errors}")
  endif()
  message("${output}")

  string(REGEX REPLACE "\n$" "" trimmed "${output}")
  string(REPLACE "\n" ";" lines "${trimmed}")
  list(LENGTH lines count)
  if(NOT status STREQUAL "0")
    list(APPEND problems "exit status ${status}")
  endif()
  if(count LESS 2)
    list(APPEND problems "fewer than two lines")
  else()
    math(EXPR last "${count} - 1")
    math(EXPR summary "${count} - 2")
    list(GET lines ${summary} summaryLine)
    list(GET lines ${last} verdict)
    if(NOT summaryLine MATCHES "^[0-9]+ passed, 0 failed$")
      list(APPEND problems "summary \"${summaryLine}\"")
    endif()
    if(NOT verdict STREQUAL "SELFCHECK PASS")
      list(APPEND problems "verdict \"${verdict}\"")
    endif()
  endif()
  file(GLOB left "${home}/*" "${home}/.*")
  if(left)
    list(APPEND problems "written into the home folder: ${left}")
  endif()
  file(GLOB left "${WORK}/tmp/*" "${WORK}/tmp/.*")
  if(left)
    list(APPEND problems "left in the temporary folder: ${left}")
  endif()
  file(CHMOD "${home}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

  if(NOT SNAPSHOTS AND (output MATCHES "snapshots" OR output MATCHES "every text the self-check renders"))
    list(APPEND problems "lines of the snapshot round without a snapshot folder")
  endif()
  if(NOT SNAPSHOTS AND EXISTS "${snapshots}")
    list(APPEND problems "a snapshot folder was made without --snapshots")
  endif()
  if(SNAPSHOTS)
    # Stem and size in points: the catalogue, then the sample server's path.
    set(expected
        opening:900:420 main-cards:1320:800 group-cards:1000:700 main-list:1320:800 table:900:420
        table-new-posts:900:420 inspector:320:640 home:1320:800 sidebar:240:520 downloads:900:320
        main-downloads-unpack-failed:1320:800 main-unpack-failed:1320:800 main-downloads-unpack-failed-960:960:540
        main-unpack-failed-960:960:540 saved:900:320
        combine-sheet:480:250 combine-progress:480:170 saved-missing:900:320 saved-long-name:900:200
        saved-search-none:900:200 downloads-rows:900:250 downloads-rows-long-name:900:250 settings:600:1180
        settings-window:600:720 first-run:560:470 first-run-long-path:560:500 activity:560:260
        activity-60:560:560 status-bar:1100:50 placeholders:1010:170
        status-bar-running-530:530:50 status-bar-running-770:770:50 status-bar-stalled-530:530:50
        status-bar-stalled-770:770:50 status-bar-sharing-530:530:50 status-bar-sharing-770:770:50
        status-bar-headers-wait-530:530:50 status-bar-headers-wait-770:770:50
        server-sheet:540:700 server-setup:540:470 server-sheet-plain:540:760 article-failed:560:320
        password-sheet:440:260 download-stages:900:900
        first-run-sample:560:560 server-setup-sample:540:560 no-server-sample:900:420 sidebar-sample:240:640
        settings-sample:600:720 center-sample:1000:700)
    # Drawn only when the demo group has a picture set, and a set that needs repair.
    if(EXISTS "${snapshots}/set-page-picture-light.png" OR EXISTS "${snapshots}/main-set-page-light.png")
      list(APPEND expected set-page-picture:1000:720 main-set-page:1320:800)
    endif()
    if(EXISTS "${snapshots}/set-page-placeholder-light.png" OR EXISTS "${snapshots}/set-page-list-light.png")
      list(APPEND expected set-page-placeholder:1000:720 set-page-list:1000:720)
    endif()
    set(names rendered-texts.txt toolbar-sidebar-shown.png toolbar-sidebar-hidden.png)
    foreach(entry ${expected})
      string(REPLACE ":" ";" parts "${entry}")
      list(GET parts 0 stem)
      list(GET parts 1 width)
      list(GET parts 2 height)
      math(EXPR pixelWidth "${width} * 2")
      math(EXPR pixelHeight "${height} * 2")
      foreach(look light dark)
        set(name "${stem}-${look}.png")
        list(APPEND names "${name}")
        if(NOT EXISTS "${snapshots}/${name}")
          list(APPEND problems "no ${name}")
          continue()
        endif()
        # A PNG file's size: its header's width and height, big-endian, after 16 bytes.
        file(READ "${snapshots}/${name}" header LIMIT 24 HEX)
        string(SUBSTRING "${header}" 32 8 widthHex)
        string(SUBSTRING "${header}" 40 8 heightHex)
        math(EXPR foundWidth "0x${widthHex}")
        math(EXPR foundHeight "0x${heightHex}")
        if(NOT foundWidth EQUAL pixelWidth OR NOT foundHeight EQUAL pixelHeight)
          list(APPEND problems "${name} is ${foundWidth} x ${foundHeight} pixels, not ${pixelWidth} x ${pixelHeight}")
        endif()
      endforeach()
    endforeach()
    file(GLOB found RELATIVE "${snapshots}" "${snapshots}/*")
    list(REMOVE_ITEM found ${names})
    if(found)
      list(APPEND problems "unexpected in the snapshot folder: ${found}")
    endif()
    file(READ "${snapshots}/rendered-texts.txt" texts)
    if(NOT texts MATCHES "\nThe news server is not reachable\n" AND NOT texts MATCHES "^The news server is not reachable\n")
      list(APPEND problems "rendered-texts.txt does not start with the door's sentences")
    endif()
  endif()
  if(problems)
    break()
  endif()
endforeach()

if(SNAPSHOTS AND NOT ONCE AND NOT problems)
  # Each file is compared whole; a file of only one run differs too.
  set(first "${WORK}/pictures-first/of/the/views")
  set(second "${WORK}/pictures-second/of/the/views")
  file(GLOB names RELATIVE "${first}" "${first}/*")
  file(GLOB secondNames RELATIVE "${second}" "${second}/*")
  set(differing ${secondNames})
  list(REMOVE_ITEM differing ${names})
  foreach(name IN LISTS names)
    if(NOT EXISTS "${second}/${name}")
      list(APPEND differing "${name}")
      continue()
    endif()
    file(SHA256 "${first}/${name}" firstHash)
    file(SHA256 "${second}/${name}" secondHash)
    if(NOT firstHash STREQUAL secondHash)
      list(APPEND differing "${name}")
    endif()
  endforeach()
  list(LENGTH names compared)
  list(LENGTH differing differingCount)
  message("second run: ${differingCount} of ${compared} files differ from the first run's")
  if(differing)
    string(REPLACE ";" ", " differingText "${differing}")
    list(APPEND problems "files that differ between two runs (both kept in ${WORK}): ${differingText}")
  else()
    file(REMOVE_RECURSE "${WORK}/pictures-first" "${WORK}/pictures-second")
  endif()
endif()

if(problems)
  message(FATAL_ERROR "The self-check did not pass: ${problems}")
endif()
