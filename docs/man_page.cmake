# cmake -DGO_MD2MAN=... -DSOURCE=vell-host.md -DPAGE=vell-host.1 -P man_page.cmake
#
# The Markdown page opens with its title as a heading ("# vell-host(1)"),
# as a page of the docs does; a manual page takes its title from a title
# block instead.  The heading is dropped, the title block put in its place,
# and go-md2man makes the page of the rest: "##" sections become the page's
# sections, "###" its subsections.  A link's target is a page of the docs or
# a place in this one, which a reader of the manual can't follow: its text
# stays, without the target.
file(READ ${SOURCE} text)
string(REGEX REPLACE "^# [^\n]*\n" "" text "${text}")
string(REGEX REPLACE "\\[([^]\n]*)\\]\\([^)\n]*\\)" "\\1" text "${text}")
set(text "% VELL-HOST 1 \"\" \"vell\" \"User Commands\"\n${text}")
get_filename_component(dir ${PAGE} DIRECTORY)
set(titled ${dir}/vell-host.1.md)
file(WRITE ${titled} "${text}")
execute_process(COMMAND ${GO_MD2MAN} -in ${titled} -out ${PAGE}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "go-md2man could not make ${PAGE} from ${SOURCE}")
endif()
