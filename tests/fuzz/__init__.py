"""A standing fuzz harness for the public package: every public function,
called with generated garbage in long-lived child processes that a parent
watches for crashes, hangs and leaks. `make fuzz` runs the full budget;
test_fuzz.py runs a short one in the suite.
"""
