-- Vantrel Space backend schema: team data, traces, row-level security and the
-- realtime publication. Applies to a hosted project as it stands (run it in
-- the SQL editor or with psql); the local backend loads auth-stub.sql first.
--
-- Rule of visibility: a signed-in user sees and writes only the rows of the
-- teams they belong to, and every row a write leaves behind is again one of
-- those teams' rows. Writes stamp the writer: `created_by` must be the
-- signed-in user and never changes afterwards. Membership itself is managed
-- outside the program.

-- ---------------------------------------------------------------- tables

create table if not exists public.teams (
  id uuid primary key default gen_random_uuid(),
  name text not null,
  created_at timestamptz not null default now()
);

create table if not exists public.team_members (
  team_id uuid not null references public.teams (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  role text not null default 'member',
  created_at timestamptz not null default now(),
  primary key (team_id, user_id)
);
create index if not exists team_members_user_idx on public.team_members (user_id);

create table if not exists public.profiles (
  id uuid primary key references auth.users (id) on delete cascade,
  full_name text,
  avatar_url text,
  created_at timestamptz not null default now()
);

create table if not exists public.canvases (
  id uuid primary key default gen_random_uuid(),
  team_id uuid not null references public.teams (id) on delete cascade,
  created_by uuid references auth.users (id) on delete set null default auth.uid(),
  name text not null,
  created_at timestamptz not null default now()
);
create index if not exists canvases_team_idx on public.canvases (team_id);

create table if not exists public.missions (
  id uuid primary key default gen_random_uuid(),
  team_id uuid not null references public.teams (id) on delete cascade,
  created_by uuid references auth.users (id) on delete set null default auth.uid(),
  title text not null,
  description text,
  status text not null default 'backlog'
    check (status in ('backlog', 'in_progress', 'done', 'failed', 'archived')),
  priority integer not null default 0,
  -- The embed "canvases:canvas_id(name)" follows this key.
  canvas_id uuid references public.canvases (id) on delete set null,
  created_at timestamptz not null default now()
);
create index if not exists missions_team_idx on public.missions (team_id);

create table if not exists public.team_agents (
  id uuid primary key default gen_random_uuid(),
  team_id uuid not null references public.teams (id) on delete cascade,
  created_by uuid references auth.users (id) on delete set null default auth.uid(),
  name text not null,
  role text not null default 'custom',
  system_prompt text not null default '',
  model text not null default 'sonnet',
  archived_at timestamptz,
  created_at timestamptz not null default now(),
  constraint team_agents_team_name_key unique (team_id, name)
);

create table if not exists public.mission_messages (
  id uuid primary key default gen_random_uuid(),
  mission_id uuid not null references public.missions (id) on delete cascade,
  role text not null,
  text text not null default '',
  author_id uuid references auth.users (id) on delete set null,
  agent_id uuid references public.team_agents (id) on delete set null,
  created_at timestamptz not null default now()
);
create index if not exists mission_messages_mission_idx on public.mission_messages (mission_id, created_at);

create table if not exists public.skills (
  id uuid primary key default gen_random_uuid(),
  team_id uuid not null references public.teams (id) on delete cascade,
  created_by uuid references auth.users (id) on delete set null default auth.uid(),
  name text not null,
  description text,
  instructions text not null default '',
  created_at timestamptz not null default now()
);
create index if not exists skills_team_idx on public.skills (team_id);

create table if not exists public.traces (
  id uuid primary key default gen_random_uuid(),
  team_id uuid not null references public.teams (id) on delete cascade,
  created_by uuid references auth.users (id) on delete set null default auth.uid(),
  name text not null,
  status text not null default 'in_progress',
  started_at timestamptz,
  ended_at timestamptz,
  duration_ms bigint,
  metadata jsonb not null default '{}',
  total_cost_usd numeric not null default 0,
  total_tokens_input bigint not null default 0,
  total_tokens_output bigint not null default 0,
  span_count integer not null default 0,
  created_at timestamptz not null default now(),
  -- Lets spans name their trace and its team together, so a span can never
  -- belong to one team while pointing at another team's trace.
  constraint traces_id_team_key unique (id, team_id)
);
create index if not exists traces_team_idx on public.traces (team_id, created_at desc);

create table if not exists public.spans (
  id uuid primary key default gen_random_uuid(),
  trace_id uuid not null,
  team_id uuid not null,
  parent_span_id uuid references public.spans (id) on delete cascade,
  name text not null,
  kind text not null check (kind in ('agent', 'llm', 'internal', 'tool')),
  status text not null default 'in_progress',
  started_at timestamptz,
  ended_at timestamptz,
  duration_ms bigint,
  cost_usd numeric not null default 0,
  tokens_input bigint not null default 0,
  tokens_output bigint not null default 0,
  model text,
  error_message text,
  inputs jsonb,
  outputs jsonb,
  attributes jsonb,
  created_at timestamptz not null default now(),
  constraint spans_trace_team_fkey foreign key (trace_id, team_id)
    references public.traces (id, team_id) on delete cascade
);
create index if not exists spans_trace_idx on public.spans (trace_id);

-- ---------------------------------------------------------------- access

-- Helpers the policies call. They run as their owner so that reading
-- team_members inside a policy does not recurse into its own policy. The
-- policies use them as sets, `team_id in (select app_private.my_team_ids())`,
-- which the planner runs once per statement; a function of the row's own
-- team id could not be inlined and would run once for every row.
create schema if not exists app_private;
revoke all on schema app_private from public, anon;
grant usage on schema app_private to authenticated;

create or replace function app_private.my_team_ids() returns setof uuid
language sql stable security definer set search_path = pg_catalog, public
as $$
  select m.team_id from public.team_members m where m.user_id = auth.uid()
$$;

create or replace function app_private.teammate_ids() returns setof uuid
language sql stable security definer set search_path = pg_catalog, public
as $$
  select distinct b.user_id from public.team_members a
  join public.team_members b on b.team_id = a.team_id
  where a.user_id = auth.uid()
$$;

-- The trace of a span, for the rule that a parent span is of the same
-- trace. A subquery on spans inside the spans rules would recurse into
-- their own select rule.
create or replace function app_private.span_trace_id(span uuid) returns uuid
language sql stable security definer set search_path = pg_catalog, public
as $$
  select s.trace_id from public.spans s where s.id = span
$$;

-- The row-at-a-time forms, kept for callers of an existing project.
create or replace function app_private.is_team_member(team uuid) returns boolean
language sql stable security definer set search_path = pg_catalog, public
as $$
  select exists (
    select 1 from public.team_members m
    where m.team_id = team and m.user_id = auth.uid()
  )
$$;

create or replace function app_private.shares_team(other uuid) returns boolean
language sql stable security definer set search_path = pg_catalog, public
as $$
  select exists (
    select 1 from public.team_members a
    join public.team_members b on b.team_id = a.team_id
    where a.user_id = auth.uid() and b.user_id = other
  )
$$;

revoke all on function app_private.my_team_ids() from public;
revoke all on function app_private.teammate_ids() from public;
revoke all on function app_private.span_trace_id(uuid) from public;
revoke all on function app_private.is_team_member(uuid) from public;
revoke all on function app_private.shares_team(uuid) from public;
grant execute on function app_private.my_team_ids() to authenticated;
grant execute on function app_private.teammate_ids() to authenticated;
grant execute on function app_private.span_trace_id(uuid) to authenticated;
grant execute on function app_private.is_team_member(uuid) to authenticated;
grant execute on function app_private.shares_team(uuid) to authenticated;

alter table public.teams enable row level security;
alter table public.team_members enable row level security;
alter table public.profiles enable row level security;
alter table public.canvases enable row level security;
alter table public.missions enable row level security;
alter table public.team_agents enable row level security;
alter table public.mission_messages enable row level security;
alter table public.skills enable row level security;
alter table public.traces enable row level security;
alter table public.spans enable row level security;

-- The request roles get only what is granted here. A hosted project grants
-- ALL on every new table to anon and authenticated by default, TRUNCATE
-- included, which ignores row rules; so start from nothing.
revoke all on public.teams, public.team_members, public.profiles, public.canvases,
  public.missions, public.team_agents, public.mission_messages, public.skills,
  public.traces, public.spans from public, anon, authenticated;

grant select on public.teams, public.team_members to authenticated;
grant select, insert on public.profiles to authenticated;
grant select, insert, delete on public.canvases, public.missions,
  public.team_agents, public.skills, public.traces, public.spans to authenticated;
grant select, insert on public.mission_messages to authenticated;

-- Updates may touch every column but the row's id and its writer:
-- `created_by` keeps naming who made the row.
do $$
declare
  t text;
  cols text;
begin
  foreach t in array array['profiles', 'canvases', 'missions', 'team_agents', 'skills', 'traces', 'spans'] loop
    select string_agg(quote_ident(a.attname), ', ' order by a.attnum) into cols
    from pg_attribute a
    where a.attrelid = format('public.%I', t)::regclass and a.attnum > 0 and not a.attisdropped
      and a.attname not in ('id', 'created_by');
    execute format('grant update (%s) on public.%I to authenticated', cols, t);
  end loop;
end
$$;

-- teams and memberships: read-only for the program
drop policy if exists teams_select on public.teams;
create policy teams_select on public.teams for select to authenticated
  using (id in (select app_private.my_team_ids()));

drop policy if exists team_members_select on public.team_members;
create policy team_members_select on public.team_members for select to authenticated
  using (user_id = (select auth.uid()) or team_id in (select app_private.my_team_ids()));

-- profiles: one's own and those of teammates
drop policy if exists profiles_select on public.profiles;
create policy profiles_select on public.profiles for select to authenticated
  using (id = (select auth.uid()) or id in (select app_private.teammate_ids()));
drop policy if exists profiles_insert on public.profiles;
create policy profiles_insert on public.profiles for insert to authenticated
  with check (id = (select auth.uid()));
drop policy if exists profiles_update on public.profiles;
create policy profiles_update on public.profiles for update to authenticated
  using (id = (select auth.uid())) with check (id = (select auth.uid()));

-- canvases
drop policy if exists canvases_select on public.canvases;
create policy canvases_select on public.canvases for select to authenticated
  using (team_id in (select app_private.my_team_ids()));
drop policy if exists canvases_insert on public.canvases;
create policy canvases_insert on public.canvases for insert to authenticated
  with check (team_id in (select app_private.my_team_ids()) and created_by = (select auth.uid()));
drop policy if exists canvases_update on public.canvases;
create policy canvases_update on public.canvases for update to authenticated
  using (team_id in (select app_private.my_team_ids())) with check (team_id in (select app_private.my_team_ids()));
drop policy if exists canvases_delete on public.canvases;
create policy canvases_delete on public.canvases for delete to authenticated
  using (team_id in (select app_private.my_team_ids()));

-- missions: a canvas, when set, must be of the mission's own team
drop policy if exists missions_select on public.missions;
create policy missions_select on public.missions for select to authenticated
  using (team_id in (select app_private.my_team_ids()));
drop policy if exists missions_insert on public.missions;
create policy missions_insert on public.missions for insert to authenticated
  with check (
    team_id in (select app_private.my_team_ids()) and created_by = (select auth.uid())
    and (missions.canvas_id is null or exists (
      select 1 from public.canvases c where c.id = missions.canvas_id and c.team_id = missions.team_id))
  );
drop policy if exists missions_update on public.missions;
create policy missions_update on public.missions for update to authenticated
  using (team_id in (select app_private.my_team_ids()))
  with check (
    team_id in (select app_private.my_team_ids())
    and (missions.canvas_id is null or exists (
      select 1 from public.canvases c where c.id = missions.canvas_id and c.team_id = missions.team_id))
  );
drop policy if exists missions_delete on public.missions;
create policy missions_delete on public.missions for delete to authenticated
  using (team_id in (select app_private.my_team_ids()));

-- team agents
drop policy if exists team_agents_select on public.team_agents;
create policy team_agents_select on public.team_agents for select to authenticated
  using (team_id in (select app_private.my_team_ids()));
drop policy if exists team_agents_insert on public.team_agents;
create policy team_agents_insert on public.team_agents for insert to authenticated
  with check (team_id in (select app_private.my_team_ids()) and created_by = (select auth.uid()));
drop policy if exists team_agents_update on public.team_agents;
create policy team_agents_update on public.team_agents for update to authenticated
  using (team_id in (select app_private.my_team_ids())) with check (team_id in (select app_private.my_team_ids()));
drop policy if exists team_agents_delete on public.team_agents;
create policy team_agents_delete on public.team_agents for delete to authenticated
  using (team_id in (select app_private.my_team_ids()));

-- mission messages: visible with their mission (the set of the user's
-- missions, found once, not a lookup per message); written in one's own name
drop policy if exists mission_messages_select on public.mission_messages;
create policy mission_messages_select on public.mission_messages for select to authenticated
  using (mission_id in (
    select m.id from public.missions m where m.team_id in (select app_private.my_team_ids())));
drop policy if exists mission_messages_insert on public.mission_messages;
create policy mission_messages_insert on public.mission_messages for insert to authenticated
  with check (
    mission_id in (select m.id from public.missions m where m.team_id in (select app_private.my_team_ids()))
    and (mission_messages.author_id is null or mission_messages.author_id = (select auth.uid()))
    and (mission_messages.agent_id is null or exists (
      select 1 from public.team_agents a join public.missions m on m.team_id = a.team_id
      where a.id = mission_messages.agent_id and m.id = mission_messages.mission_id))
  );

-- skills
drop policy if exists skills_select on public.skills;
create policy skills_select on public.skills for select to authenticated
  using (team_id in (select app_private.my_team_ids()));
drop policy if exists skills_insert on public.skills;
create policy skills_insert on public.skills for insert to authenticated
  with check (team_id in (select app_private.my_team_ids()) and created_by = (select auth.uid()));
drop policy if exists skills_update on public.skills;
create policy skills_update on public.skills for update to authenticated
  using (team_id in (select app_private.my_team_ids())) with check (team_id in (select app_private.my_team_ids()));
drop policy if exists skills_delete on public.skills;
create policy skills_delete on public.skills for delete to authenticated
  using (team_id in (select app_private.my_team_ids()));

-- traces
drop policy if exists traces_select on public.traces;
create policy traces_select on public.traces for select to authenticated
  using (team_id in (select app_private.my_team_ids()));
drop policy if exists traces_insert on public.traces;
create policy traces_insert on public.traces for insert to authenticated
  with check (team_id in (select app_private.my_team_ids()) and created_by = (select auth.uid()));
drop policy if exists traces_update on public.traces;
create policy traces_update on public.traces for update to authenticated
  using (team_id in (select app_private.my_team_ids())) with check (team_id in (select app_private.my_team_ids()));
drop policy if exists traces_delete on public.traces;
create policy traces_delete on public.traces for delete to authenticated
  using (team_id in (select app_private.my_team_ids()));

-- spans: the trace must be a visible trace of the same team, the parent a
-- span of the same trace
drop policy if exists spans_select on public.spans;
create policy spans_select on public.spans for select to authenticated
  using (team_id in (select app_private.my_team_ids()));
drop policy if exists spans_insert on public.spans;
create policy spans_insert on public.spans for insert to authenticated
  with check (
    team_id in (select app_private.my_team_ids())
    and exists (select 1 from public.traces t where t.id = spans.trace_id and t.team_id = spans.team_id)
    and (spans.parent_span_id is null or app_private.span_trace_id(spans.parent_span_id) = spans.trace_id)
  );
drop policy if exists spans_update on public.spans;
create policy spans_update on public.spans for update to authenticated
  using (team_id in (select app_private.my_team_ids()))
  with check (
    team_id in (select app_private.my_team_ids())
    and exists (select 1 from public.traces t where t.id = spans.trace_id and t.team_id = spans.team_id)
    and (spans.parent_span_id is null or app_private.span_trace_id(spans.parent_span_id) = spans.trace_id)
  );
drop policy if exists spans_delete on public.spans;
create policy spans_delete on public.spans for delete to authenticated
  using (team_id in (select app_private.my_team_ids()));

-- ---------------------------------------------------------------- realtime

do $$
declare
  t text;
begin
  foreach t in array array['missions', 'mission_messages'] loop
    if not exists (
      select 1 from pg_publication_tables
      where pubname = 'supabase_realtime' and schemaname = 'public' and tablename = t
    ) then
      execute format('alter publication supabase_realtime add table public.%I', t);
    end if;
  end loop;
end
$$;
