"""A short tour of morvane: reduce a chain by KMT."""
import numpy as np

import morvane

u = np.linspace(0.0, 2.0 * np.pi, 60, endpoint=False)
trefoil = np.column_stack([np.sin(u) + 2 * np.sin(2 * u), np.cos(u) - 2 * np.cos(2 * u), -np.sin(3 * u)])
reduced = morvane.kmt(trefoil, "ring")
print(f"trefoil ring: {len(trefoil)} points, {len(reduced)} after KMT reduction")
