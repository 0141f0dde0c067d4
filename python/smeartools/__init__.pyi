# Type stub of smeartools (the API of python/smeartools/__init__.py).
import os
from typing import IO, Any, Iterable, Literal, NamedTuple, Sequence, Union

import numpy as np
import numpy.typing as npt

__version__: str

class Error(ValueError):
    file: str
    line: int
    message: str

class SmearWarning(UserWarning): ...

class NFod(NamedTuple):
    alpha: float
    beta: float
    total: float

class NaturalOrbitals(NamedTuple):
    occupations: npt.NDArray[np.float64]
    n_d: float
    n_u: float
    n_u_nl: float
    y0: float | None
    y1: float | None
    electrons: int
    source: str
    i_t: float
    i_d: float
    i_nd: float

Source = Union[str, os.PathLike[str], bytes, bytearray, memoryview, IO[bytes], "Wavefunction"]

class Wavefunction:
    source: str
    format: str
    convention: str
    producer: str
    title: str
    symbols: list[str]
    atomic_numbers: npt.NDArray[np.int32]
    positions: npt.NDArray[np.float64]
    nuclear_charges: npt.NDArray[np.float64]
    ghosts: npt.NDArray[np.bool_]
    energies: npt.NDArray[np.float64]
    occupations: npt.NDArray[np.float64]
    spins: npt.NDArray[np.int32]
    coefficients: npt.NDArray[np.float64]
    shells: list[dict[str, Any]]
    basis_size: int
    has_energies: bool
    has_occupations: bool
    primitive_only: bool
    notes: list[str]
    def overlap(self) -> npt.NDArray[np.float64]: ...
    @classmethod
    def from_arrays(cls, atomic_numbers: npt.ArrayLike, positions: npt.ArrayLike, shells: Sequence[dict[str, Any]],
                    coefficients: npt.ArrayLike, energies: npt.ArrayLike, occupations: npt.ArrayLike,
                    spins: npt.ArrayLike | None = ..., nuclear_charges: npt.ArrayLike | None = ...,
                    name: str = ..., title: str = ..., has_energies: bool = ...) -> Wavefunction: ...

class Cube:
    values: npt.NDArray[np.float64]
    origin: npt.NDArray[np.float64]
    axes: npt.NDArray[np.float64]
    integral: float
    volume_element: float
    title: str
    atomic_numbers: npt.NDArray[np.int32]
    positions: npt.NDArray[np.float64]
    def write(self, path: str | os.PathLike[str]) -> str | os.PathLike[str]: ...

class Result:
    report: dict[str, Any]
    text: str
    warnings: list[str]
    notes: list[str]
    @property
    def wavefunction(self) -> Wavefunction: ...
    @property
    def n_fod(self) -> NFod: ...
    @property
    def populations(self) -> dict[str, dict[str, Any]]: ...
    @property
    def natural_orbitals(self) -> NaturalOrbitals | None: ...
    @property
    def fragments(self) -> dict[str, dict[str, Any]]: ...
    @property
    def orbitals(self) -> np.ndarray: ...
    def cube(self, spacing: float | None = ..., margin: float | None = ..., points: Sequence[int] | None = ...,
             origin: Sequence[float] | None = ..., step: float | None = ..., like: str | os.PathLike[str] | None = ...,
             threads: int | None = ...) -> Cube: ...
    def density_at(self, points: npt.ArrayLike) -> npt.NDArray[np.float64]: ...
    def page(self, cube: Cube | Literal[False] | None = ...) -> str: ...
    def png(self, path: str | os.PathLike[str], cube: Cube | None = ...) -> str | os.PathLike[str]: ...
    def _repr_html_(self) -> str: ...

def read(source: Source, format: str | None = ..., threads: int | None = ..., convention: str | None = ...,
         force: bool = ...) -> Wavefunction: ...
def analyse(source: Source, fod: bool | float | tuple[float, float, float] | None = ..., functional: str | None = ...,
            density: str = ..., partition: str | Sequence[str] | None = ..., electrons: int | None = ...,
            charge: int | None = ..., unpaired: int | None = ..., threads: int | None = ..., **options: Any) -> Result: ...
def analyse_many(sources: Iterable[Source], fod: bool | float | tuple[float, float, float] | None = ...,
                 functional: str | None = ..., density: str = ..., partition: str | Sequence[str] | None = ...,
                 electrons: int | None = ..., charge: int | None = ..., unpaired: int | None = ...,
                 threads: int | None = ..., errors: Literal["raise", "return"] = ...,
                 **options: Any) -> list[Result | Error]: ...
