// A globe of the markets: the world's land from Natural Earth (1:110m, inlined in the page, so
// nothing is fetched), an orthographic projection, and one point per market. Choosing a market
// turns the globe until that market faces the viewer; dragging turns it by hand.
import { geoDistance, geoGraticule10, geoInterpolate, geoOrthographic, geoPath } from 'd3-geo';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { feature, mesh } from 'topojson-client';
import world from 'world-atlas/countries-110m.json';
import type { MarketStatus } from './markets';

export interface GlobePoint {
  code: string;
  name: string;
  status: MarketStatus | null;
  geo: [number, number];
}

interface GlobeProps {
  points: GlobePoint[];
  selected: string | null;
  /** Changes with every choice, so choosing the same market again turns back to it. */
  turn: number;
  onSelect: (code: string) => void;
  label: string;
  /** News entries per market: when given, points are coloured by how much news concerns them. */
  news?: Record<string, number> | null;
  /** Tooltip of a point when `news` is given. */
  newsTitle?: (name: string, count: number) => string;
  /** A box [west, south, east, north] in degrees drawn as an outline, or nothing. */
  outline?: readonly [number, number, number, number] | null;
}

/** The colour step (0 none .. 4 most) of a market with `count` entries when the most is `top`. */
export function newsLevel(count: number, top: number): number {
  if (count <= 0 || top <= 0) return 0;
  return Math.max(1, Math.min(4, Math.ceil((count / top) * 4)));
}

type Centre = [number, number];

const SIZE = 400;
const RADIUS = SIZE / 2 - 6;
// Europe faces the viewer until something is chosen.
const START: Centre = [15, 45];

// The map data's shape, as topojson-client's own signatures describe it.
type Topo = Parameters<typeof mesh>[0];
type TopoObject = NonNullable<Parameters<typeof mesh>[1]>;
type World = Topo & { objects: { countries: TopoObject; land: TopoObject } };
const topology = world as unknown as World;
const LAND = feature(topology, topology.objects.land);
const BORDERS = mesh(topology, topology.objects.countries, (a, b) => a !== b);
const GRATICULE = geoGraticule10();
const SPHERE = { type: 'Sphere' } as const;

const prefersReducedMotion = () =>
  typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

// Slow at both ends, so the turn reads as one movement.
const ease = (x: number) => (x < 0.5 ? 4 * x * x * x : 1 - Math.pow(-2 * x + 2, 3) / 2);

const clampLat = (lat: number) => Math.max(-89, Math.min(89, lat));
const wrapLon = (lon: number) => ((((lon + 180) % 360) + 360) % 360) - 180;

/**
 * The box's edge as a line. Its north and south edges follow parallels, which are not great
 * circles, so they are drawn through many points; a box whose east edge lies west of its west
 * edge crosses the date line.
 */
function boxLine(box: readonly [number, number, number, number]) {
  const [x0, y0, , y1] = box;
  let x1 = box[2];
  if (x1 < x0) x1 += 360;
  const steps = 32;
  const coordinates: [number, number][] = [];
  for (let i = 0; i <= steps; i++) coordinates.push([x0 + ((x1 - x0) * i) / steps, y0]);
  for (let i = 1; i <= steps; i++) coordinates.push([x1, y0 + ((y1 - y0) * i) / steps]);
  for (let i = 1; i <= steps; i++) coordinates.push([x1 - ((x1 - x0) * i) / steps, y1]);
  for (let i = 1; i <= steps; i++) coordinates.push([x0, y1 - ((y1 - y0) * i) / steps]);
  return { type: 'LineString' as const, coordinates };
}

export function Globe({
  points,
  selected,
  turn,
  onSelect,
  label,
  news = null,
  newsTitle,
  outline,
}: GlobeProps) {
  const [centre, setCentre] = useState<Centre>(START);
  const [turning, setTurning] = useState(false);
  const centreRef = useRef<Centre>(START);
  const frame = useRef<number | null>(null);
  const drag = useRef<{ x: number; y: number; centre: Centre; moved: boolean } | null>(null);
  // A drag that ends over a point is not a choice of that point.
  const dragged = useRef(false);

  const place = (next: Centre) => {
    centreRef.current = next;
    setCentre(next);
  };

  const stop = () => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
    setTurning(false);
  };

  useEffect(() => stop, []);

  const target = points.find((p) => p.code === selected)?.geo ?? null;
  const targetKey = target ? `${target[0]},${target[1]}` : '';

  useEffect(() => {
    if (!target) return;
    stop();
    const from = centreRef.current;
    const to: Centre = [target[0], target[1]];
    const distance = geoDistance(from, to);
    if (prefersReducedMotion() || distance < 1e-6) {
      place(to);
      return;
    }
    const along = geoInterpolate(from, to);
    // A longer way round takes longer, within bounds that keep it brisk.
    const duration = Math.min(1600, Math.max(500, (distance / Math.PI) * 1600));
    const began = performance.now();
    setTurning(true);
    const step = (now: number) => {
      const progress = Math.min(1, (now - began) / duration);
      if (progress >= 1) {
        frame.current = null;
        place(to);
        setTurning(false);
        return;
      }
      place(along(ease(progress)) as Centre);
      frame.current = requestAnimationFrame(step);
    };
    frame.current = requestAnimationFrame(step);
  }, [targetKey, turn]);

  const projection = useMemo(
    () =>
      geoOrthographic()
        .scale(RADIUS)
        .translate([SIZE / 2, SIZE / 2])
        .clipAngle(90)
        .rotate([-centre[0], -centre[1]]),
    [centre[0], centre[1]],
  );
  const path = geoPath(projection);
  const topNews = news ? Math.max(0, ...Object.values(news)) : 0;

  const onPointerDown = (e: PointerEvent) => {
    stop();
    dragged.current = false;
    drag.current = { x: e.clientX, y: e.clientY, centre: centreRef.current, moved: false };
  };
  const onPointerMove = (e: PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    if (!d.moved && Math.hypot(dx, dy) < 3) return;
    if (!d.moved) (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    d.moved = true;
    // About a quarter turn across the globe's width.
    const k = 90 / (2 * RADIUS);
    place([wrapLon(d.centre[0] - dx * k), clampLat(d.centre[1] + dy * k)]);
  };
  const onPointerUp = () => {
    dragged.current = drag.current?.moved ?? false;
    drag.current = null;
  };

  return (
    <svg
      class={turning ? 'globe turning' : 'globe'}
      viewBox={`0 0 ${SIZE} ${SIZE}`}
      role="group"
      aria-label={label}
      data-center={`${centre[0].toFixed(2)},${centre[1].toFixed(2)}`}
      data-turning={turning ? 'true' : 'false'}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerUp}
    >
      <path class="globe-sea" d={path(SPHERE) ?? ''} />
      <path class="globe-graticule" d={path(GRATICULE) ?? ''} />
      <path class="globe-land" d={path(LAND) ?? ''} />
      <path class="globe-borders" d={path(BORDERS) ?? ''} />
      {outline && <path class="globe-outline" d={path(boxLine(outline)) ?? ''} />}
      {points.map((p) => {
        // Points on the far side are hidden, not drawn through the globe.
        if (geoDistance(p.geo, centre) > Math.PI / 2 - 0.02) return null;
        const xy = projection(p.geo);
        if (!xy) return null;
        const chosen = p.code === selected;
        const count = news ? (news[p.code] ?? 0) : 0;
        const colour = news
          ? `news-level-${newsLevel(count, topNews)}`
          : `status-${p.status ?? 'unknown'}`;
        return (
          <circle
            key={p.code}
            class={`globe-point ${colour}${chosen ? ' chosen' : ''}`}
            data-code={p.code}
            data-news={news ? String(count) : undefined}
            cx={xy[0].toFixed(1)}
            cy={xy[1].toFixed(1)}
            r={chosen ? 7 : 4.5}
            // Every point on the near side can be reached with the keyboard and chosen with
            // Enter or Space, as a button would be.
            tabindex={0}
            role="button"
            aria-label={news && newsTitle ? newsTitle(p.name, count) : p.name}
            aria-pressed={chosen}
            onClick={() => {
              if (!dragged.current) onSelect(p.code);
            }}
            onKeyDown={(e) => {
              if (e.key !== 'Enter' && e.key !== ' ') return;
              e.preventDefault();
              onSelect(p.code);
            }}
          >
            <title>{news && newsTitle ? newsTitle(p.name, count) : p.name}</title>
          </circle>
        );
      })}
    </svg>
  );
}
