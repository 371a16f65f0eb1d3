"""Results as exact bit patterns, so that -0.0 and NaN payloads count."""
import numpy as np


def bits(result, any_nan=False):
    """A float (an int), an array (a list of ints) or a result dictionary (a
    list of (key, bits) in the dictionary's order) as exact bit patterns.
    With any_nan, every NaN counts as one: for comparisons with an oracle whose
    operations may hand a NaN on with another payload or sign."""
    if isinstance(result, dict):
        return [(k, bits(v, any_nan)) for k, v in result.items()]
    a = np.array(result, dtype=np.float64)
    if any_nan:
        a[np.isnan(a)] = np.nan
    return a.view(np.int64).tolist()
