"""Each module registers its cases with @case; importing the package registers them all."""
import importlib
import pkgutil

for _m in pkgutil.iter_modules(__path__):
    importlib.import_module(__name__ + "." + _m.name)
