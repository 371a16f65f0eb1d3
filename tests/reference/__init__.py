"""Plain reference versions of the module's routines (in-order re-derivations
in Python floats, NumPy least squares, mpmath), and the bit helpers the tests
compare with. Each is written from the mathematics, not from the C++."""
