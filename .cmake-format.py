# cmake-format's and cmake-lint's settings for every CMakeLists.txt and .cmake file (the format
# stage of test.sh runs both).
with section("parse"):
    # A property and its value stay together on a line.
    _properties = {
        name: "*" for name in [
            "COST", "DEPENDS", "ENVIRONMENT", "LABELS", "LIBRARY_OUTPUT_DIRECTORY",
            "PASS_REGULAR_EXPRESSION", "POSITION_INDEPENDENT_CODE", "PREFIX", "PROCESSORS",
            "RUNTIME_OUTPUT_DIRECTORY", "SKIP_RETURN_CODE", "TIMEOUT", "OUTPUT_NAME",
        ]
    }
    additional_commands = {
        "velbrin_add_gtest": {
            "pargs": 1,
            "kwargs": {"SHARDS": 1, "TIMEOUT": 1, "COST": 1, "LABELS": "+", "ENVIRONMENT": "+"},
        },
        "velbrin_test_code": {"pargs": 1, "flags": ["OPTIMISED"]},
        "velbrin_soname": {"pargs": 2},
        "set_tests_properties": {"pargs": "+", "kwargs": {"PROPERTIES": {"kwargs": _properties}}},
        "set_target_properties": {"pargs": "+", "kwargs": {"PROPERTIES": {"kwargs": _properties}}},
    }

with section("format"):
    line_width = 100
    tab_size = 2
    # A list of more than six arguments (a library's sources) goes one a line, closed on a line of
    # its own, so that adding one is a one-line change.
    max_pargs_hwrap = 6
    max_subgroups_hwrap = 4
    dangle_parens = True
    dangle_align = "prefix"

with section("markup"):
    # Comments are written by hand (tables, indented lists): their layout is kept.
    enable_markup = False

with section("lint"):
    # Local variables are lower case, as CMake's own modules write them (C0103); a target that only
    # gathers others, or a copy, has nothing to say while it builds (C0113).
    disabled_codes = ["C0103", "C0113"]
